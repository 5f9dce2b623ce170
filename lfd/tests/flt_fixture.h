// A filter on a simulated codec: the driver key the test fills, the device
// stack, the function driver above, and the checks every test ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flt.h"
#include "hda_bus.h"
#include "hda_function_driver.h"

class FltFixture : public ::testing::Test {
 public:  // case tables outside the class write through these
  explicit FltFixture(UCHAR codecAddress = 0);
  void SetUp() override;
  void TearDown() override;

  static std::u16string Node(ULONG node, const char* suffix);
  void SetByte(const std::u16string& name, uint8_t v) { KlRegSetByte(params, name, v); }
  void SetDword(const std::u16string& name, uint32_t v) { KlRegSetDword(params, name, v); }
  void SetBlock(const std::u16string& name, std::vector<UCHAR> bytes) {
    KlRegSet(params, name, REG_BINARY, std::move(bytes));
  }
  void SetVerbs(const std::u16string& name, const std::vector<ULONG>& verbs);

  NTSTATUS Add();      // DriverEntry and the add routine
  void Start();        // add and prepare, expecting success
  void StartClient();  // the function driver queries and registers
  void StartPaced(ULONG node, UCHAR hysteresis);  // a paced node whose reports the client enabled
  void Stop();         // function driver, release, remove
  FLT* Flt() { return FltGetContext(stack.device); }
  FltNode& N(ULONG node) { return Flt()->nodes[node]; }
  // The verbs that reached the codec during f().
  template <typename F>
  std::vector<ULONG> Sent(F f) {
    codec.ClearLog();
    f();
    return codec.Log();
  }
  // A command of the tables (written for address 0) at this codec's address.
  ULONG At(ULONG command) const { return (command & 0x0FFFFFFF) | static_cast<ULONG>(address) << 28; }
  std::vector<ULONG> AtAll(const std::vector<ULONG>& commands) const {
    std::vector<ULONG> out;
    for (ULONG c : commands) out.push_back(At(c));
    return out;
  }
  std::vector<ULONG> Low(const std::vector<ULONGLONG>& r) {
    std::vector<ULONG> out;
    for (auto v : r) out.push_back(static_cast<ULONG>(v));
    return out;
  }

  UCHAR address;
  HdaSimCodec codec;
  HdaSimBus bus;
  KlPnpStack stack;
  KlRegKey* params;
  HdaFunctionDriver client;
  size_t poolAtStart = 0;
  bool stopped = false;
};

inline ULONG V(ULONG node, ULONG verb, ULONG payload = 0) { return HdaVerb(0, node, verb, payload); }
inline ULONG V4(ULONG node, ULONG verb, ULONG payload) { return HdaVerb4(0, node, verb, payload); }
constexpr ULONG kPlaceholder = 0xF0000;

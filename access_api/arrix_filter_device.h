// The outside filter device of systems before Vista: its two I/O controls,
// one request layout, and the broadcast that tells other applications to
// refresh after a change.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

constexpr DWORD IOCTL_ARRIXFILTER_SET = 0x222000;
constexpr DWORD IOCTL_ARRIXFILTER_GET = 0x222004;

struct ArrixFilterIndex {
  enum : uint32_t { Stillvox = 0, Arrix2 = 1, Wavecalm = 2, Arrix3 = 3, RenderStillvox = 4, BeamSteering = 5 };
};

struct ArrixFilterRequest {
  uint32_t index;
  uint32_t unused4;
  uint32_t available;
  uint32_t enabled;
  uint32_t unused16[8];
  int32_t value;
};
static_assert(sizeof(ArrixFilterRequest) == 52);
static_assert(offsetof(ArrixFilterRequest, enabled) == 12);
static_assert(offsetof(ArrixFilterRequest, value) == 48);

// One handle on "\\.\ArrixFilter" for the length of one export call.
class CVXArrixFilterDevice {
 public:
  CVXArrixFilterDevice();
  ~CVXArrixFilterDevice();
  CVXArrixFilterDevice(const CVXArrixFilterDevice&) = delete;
  CVXArrixFilterDevice& operator=(const CVXArrixFilterDevice&) = delete;

  bool Opened() const { return m_device != INVALID_HANDLE_VALUE; }
  // False when the device gave no answer (a failed call or no bytes back).
  bool Get(uint32_t index, ArrixFilterRequest* answer);
  bool Set(uint32_t index, uint32_t enabled, int32_t value);
  // Tells every top-level window that the filters changed.
  void Broadcast();

 private:
  HANDLE m_device;
};

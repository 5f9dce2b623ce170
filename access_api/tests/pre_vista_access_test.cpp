// The library on a system before Vista: every export against the test
// filter device, reached through the real device path and version query of
// a prefix set to an older Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "arrix_test_device_client.h"
#include "vxzl_access.h"

namespace {

// The request codes as the device log records them; operator<< prints these two by name and any
// other code as a number.
constexpr uint32_t kGet = 0x222004;
constexpr uint32_t kSet = 0x222000;
// Feature indexes sent in a request's first word. A setup's available, enabled and value arrays
// and its silentGet and refuseSet bit masks are indexed by them, so 1u << Wavecalm is 4.
enum Index : uint32_t { Stillvox = 0, Arrix2 = 1, Wavecalm = 2, Arrix3 = 3, RenderStillvox = 4, BeamSteering = 5 };

// A request as the log shows it: the code and the words that may be non-zero.
struct Request {
  uint32_t code;
  uint32_t index;
  uint32_t enabled;
  int32_t value;
  // Defaulted equality lets a whole expected request list be compared with one EXPECT_EQ, member
  // by member.
  bool operator==(const Request&) const = default;
};

// Lets gtest print a mismatched request as, for example, SET(1, 5, 0) rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << (r.code == kGet ? "GET" : r.code == kSet ? "SET" : "code " + std::to_string(r.code)) << "(" << r.index
             << ", " << r.enabled << ", " << r.value << ")";
}

Request GetOf(uint32_t index) { return {kGet, index, 0, 0}; }
Request SetOf(uint32_t index, uint32_t enabled, int32_t value = 0) { return {kSet, index, enabled, value}; }

// Reads one 32-bit word at a byte offset; memcpy avoids an unaligned or type-punned read of the
// record's bytes.
uint32_t Word(const ArrixTestRecord& record, size_t offset) {
  uint32_t word;
  std::memcpy(&word, record.bytes + offset, sizeof word);
  return word;
}

// Every word the library must send as zero is checked here, once for all.
Request Decode(const ArrixTestRecord& record) {
  // The 52-byte request has 13 words: offset 0 holds the index, 12 the enabled flag and 48 the
  // value. The loop checks the other ten, at offsets 4, 8 and 16 through 44.
  for (size_t offset = 4; offset < 48; offset += 4) {
    if (offset == 12) continue;
    EXPECT_EQ(Word(record, offset), 0u) << "request word at " << offset;
  }
  EXPECT_EQ(record.inputBytes, 52u);
  // A GET must offer a 52-byte answer buffer and a SET none at all.
  EXPECT_EQ(record.outputBytes, record.code == kGet ? 52u : 0u);
  // Takes the fields from the three offsets the loop skipped; the last word is reinterpreted as
  // signed so negative beam directions compare as written.
  return {record.code, Word(record, 0), Word(record, 12), static_cast<int32_t>(Word(record, 48))};
}

// A callback with the exports' calling convention, passed only so the notification exports get a
// valid function.
void VX_CALL IgnoreEvent(int, int, void*) {}

// A device with nothing available and nothing on.
ArrixTestSetup Quiet() { return ArrixTestSetup{}; }

// Every setup starts from Quiet, so a case names only the fields it turns on.
ArrixTestSetup With(std::function<void(ArrixTestSetup&)> edit) {
  ArrixTestSetup setup = Quiet();
  edit(setup);
  return setup;
}

class PreVistaAccess : public ::testing::Test {
 protected:
  // The device and the broadcast counter are made once and shared by every test in the suite. A
  // failed Start is only recorded here, so each test reports it in SetUp.
  static void SetUpTestSuite() {
    s_device = new CVXArrixTestDevice;
    s_ready = s_device->Start();
    s_broadcasts = new CVXBroadcastCounter;
  }
  // Deletes the counter before the device, the reverse of their creation order.
  static void TearDownTestSuite() {
    delete s_broadcasts;
    delete s_device;
  }
  // ASSERT in SetUp stops each test before it talks to a device or window that is not there.
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "the test filter device did not start";
    ASSERT_TRUE(s_broadcasts->Ready()) << "no window for broadcasts";
  }

  // Sets the device up, calls, and returns what the device was sent.
  std::vector<Request> Run(const ArrixTestSetup& setup, const std::function<void()>& call) {
    // A failed Setup is reported but does not stop the call, so a bad setup shows up as this
    // failure plus the mismatches it causes.
    EXPECT_TRUE(s_device->Setup(setup));
    call();
    std::vector<Request> requests;
    // Decoding each logged record also runs Decode's zero-word and size checks, so every test that
    // uses Run checks the request format as well.
    for (const ArrixTestRecord& record : s_device->Log()) requests.push_back(Decode(record));
    return requests;
  }
  // Counts the broadcasts settled during the call by differencing the counter. Tests expect 1 for
  // each successful or refused write and 0 when the device is gone.
  int BroadcastsDuring(const std::function<void()>& call) {
    int before = s_broadcasts->Settled();
    call();
    return s_broadcasts->Settled() - before;
  }

  // Static so that one started device serves all tests; a test that changes its setup must leave
  // it usable for the next, as the hidden-device test does at its end.
  static CVXArrixTestDevice* s_device;
  static CVXBroadcastCounter* s_broadcasts;
  static bool s_ready;
};

CVXArrixTestDevice* PreVistaAccess::s_device;
CVXBroadcastCounter* PreVistaAccess::s_broadcasts;
bool PreVistaAccess::s_ready;

// One read export, the device state it sees, its expected return and the exact list of GETs it
// must send, in order.
struct ReadCase {
  const char* name;
  // A plain function pointer with VX_CALL, so the exports can be stored directly without wrapping.
  int(VX_CALL* call)();
  ArrixTestSetup setup;
  int expected;
  std::vector<Request> requests;
};

}  // namespace

TEST_F(PreVistaAccess, ReadsAskTheDeviceForTheirIndexAndReadItsAnswer) {
  // These helpers set only one of available and enabled, so a case can show that an export reads
  // the right field: enabled(Stillvox) makes VXIsStillvoxAvailable return 0.
  const auto available = [](uint32_t index) {
    return With([=](ArrixTestSetup& s) { s.available[index] = 1; });
  };
  const auto enabled = [](uint32_t index) { return With([=](ArrixTestSetup& s) { s.enabled[index] = 1; }); };
  // Voice recording asks Stillvox first and Arrix2 only after it. VXGetFilter asks Stillvox,
  // Arrix2, Arrix3 and Wavecalm in turn, stops at the first one that is on, and maps them to 1, 1,
  // 2 and 3, so Stillvox with Arrix3 gives 1 after one GET. A silentGet bit makes the device
  // answer with no bytes, and that reads as 0 even when the field is set.
  const ReadCase cases[] = {
      {"stillvox available", VXIsStillvoxAvailable, available(Stillvox), 1, {GetOf(Stillvox)}},
      {"stillvox not available", VXIsStillvoxAvailable, enabled(Stillvox), 0, {GetOf(Stillvox)}},
      {"arrix2 available", VXIsArrix2Available, available(Arrix2), 1, {GetOf(Arrix2)}},
      {"arrix3 available", VXIsArrix3Available, available(Arrix3), 1, {GetOf(Arrix3)}},
      {"directional beam", VXIsDirectionalBeamAvailable, available(Arrix3), 1, {GetOf(Arrix3)}},
      {"wavecalm available", VXIsWavecalmAvailable, available(Wavecalm), 1, {GetOf(Wavecalm)}},
      {"speaker phone", VXIsSpeakerPhoneAvailable, available(Wavecalm), 1, {GetOf(Wavecalm)}},
      {"beam steering available", VXIsBeamSteeringAvailable, available(BeamSteering), 1, {GetOf(BeamSteering)}},
      {"render stillvox available", VXIsRenderStillvoxAvailable, available(RenderStillvox), 1,
       {GetOf(RenderStillvox)}},
      {"voice recording by stillvox", VXIsVoiceRecordingAvailable, available(Stillvox), 1, {GetOf(Stillvox)}},
      {"voice recording by arrix2", VXIsVoiceRecordingAvailable, available(Arrix2), 1,
       {GetOf(Stillvox), GetOf(Arrix2)}},
      {"voice recording by neither", VXIsVoiceRecordingAvailable, available(Arrix3), 0,
       {GetOf(Stillvox), GetOf(Arrix2)}},
      {"stillvox on", VXGetStillvox, enabled(Stillvox), 1, {GetOf(Stillvox)}},
      {"stillvox off though available", VXGetStillvox, available(Stillvox), 0, {GetOf(Stillvox)}},
      {"arrix2 on", VXGetArrix2, enabled(Arrix2), 1, {GetOf(Arrix2)}},
      {"arrix3 on", VXGetArrix3, enabled(Arrix3), 1, {GetOf(Arrix3)}},
      {"wavecalm on", VXGetWavecalm, enabled(Wavecalm), 1, {GetOf(Wavecalm)}},
      {"render stillvox on", VXGetRenderStillvox, enabled(RenderStillvox), 1, {GetOf(RenderStillvox)}},
      {"on answered with no bytes", VXGetStillvox,
       With([](ArrixTestSetup& s) { s.enabled[Stillvox] = 1, s.silentGet = 1u << Stillvox; }), 0, {GetOf(Stillvox)}},
      {"available answered with no bytes", VXIsArrix2Available,
       With([](ArrixTestSetup& s) { s.available[Arrix2] = 1, s.silentGet = 1u << Arrix2; }), 0, {GetOf(Arrix2)}},
      {"beam direction", VXGetBeamDirection,
       With([](ArrixTestSetup& s) { s.available[BeamSteering] = 1, s.value[BeamSteering] = -37; }), -37,
       {GetOf(BeamSteering)}},
      {"beam direction not available", VXGetBeamDirection,
       With([](ArrixTestSetup& s) { s.value[BeamSteering] = -37; }), 0, {GetOf(BeamSteering)}},
      {"filter: stillvox asked first", VXGetFilter,
       With([](ArrixTestSetup& s) { s.enabled[Stillvox] = s.enabled[Arrix3] = 1; }), 1, {GetOf(Stillvox)}},
      {"filter: arrix2", VXGetFilter, enabled(Arrix2), 1, {GetOf(Stillvox), GetOf(Arrix2)}},
      {"filter: arrix3", VXGetFilter, enabled(Arrix3), 2, {GetOf(Stillvox), GetOf(Arrix2), GetOf(Arrix3)}},
      {"filter: wavecalm", VXGetFilter, enabled(Wavecalm), 3,
       {GetOf(Stillvox), GetOf(Arrix2), GetOf(Arrix3), GetOf(Wavecalm)}},
      {"filter: none", VXGetFilter, Quiet(), 0, {GetOf(Stillvox), GetOf(Arrix2), GetOf(Arrix3), GetOf(Wavecalm)}},
  };
  for (const ReadCase& c : cases) {
    // Names the case in any failure raised inside this loop body.
    SCOPED_TRACE(c.name);
    int result = 0;
    EXPECT_EQ(Run(c.setup, [&] { result = c.call(); }), c.requests);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(PreVistaAccess, ExportsWithoutADeviceRequestSendNothing) {
  float gains[VX_EQ_BANDS] = {};
  // Every feature is available and on, so an export that sent any request would find something to
  // read. The EQ, APO and version exports must still send nothing: the readers return 0, and the
  // writers and the notification calls return VX_FAILURE.
  const ArrixTestSetup all = With([](ArrixTestSetup& s) {
    for (int i = 0; i < ARRIX_TEST_FEATURES; ++i) s.available[i] = s.enabled[i] = 1;
  });
  const struct {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"VXIsEQAvailable", VXIsEQAvailable, 0},
      {"VXGetEQEnabled", VXGetEQEnabled, 0},
      {"VXIsAPODisabled", VXIsAPODisabled, 0},
      {"VXGetVersion", VXGetVersion, 0},
      {"VXGetEQValues", [&] { return VXGetEQValues(gains); }, VX_FAILURE},
      {"VXSetEQEnabled", [] { return VXSetEQEnabled(1); }, VX_FAILURE},
      {"VXSetEQValues", [&] { return VXSetEQValues(gains); }, VX_FAILURE},
      {"VXRegisterNotificationCallback", [] { return VXRegisterNotificationCallback(IgnoreEvent, nullptr); },
       VX_FAILURE},
      {"VXUnregisterNotificationCallback", [] { return VXUnregisterNotificationCallback(IgnoreEvent); }, VX_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1234 is a value none of the cases expects, so a call that never assigned result cannot pass.
    int result = 1234;
    EXPECT_TRUE(Run(all, [&] { result = c.call(); }).empty());
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(PreVistaAccess, SwitchesSendOneSetAndOneBroadcast) {
  // Arguments pass through unchanged: VXSetArrix2(5) sends enabled 5. VXSetBeamDirection sends
  // enabled 0 with the degrees in the value word, 100 included, with no bound like the ±72 of the
  // Vista path.
  const struct {
    const char* name;
    std::function<int()> call;
    std::vector<Request> requests;
  } cases[] = {
      {"stillvox on", [] { return VXSetStillvox(1); }, {SetOf(Stillvox, 1)}},
      {"stillvox off", [] { return VXSetStillvox(0); }, {SetOf(Stillvox, 0)}},
      {"arrix2 as given", [] { return VXSetArrix2(5); }, {SetOf(Arrix2, 5)}},
      {"arrix3 on", [] { return VXSetArrix3(1); }, {SetOf(Arrix3, 1)}},
      {"wavecalm on", [] { return VXSetWavecalm(1); }, {SetOf(Wavecalm, 1)}},
      {"render stillvox on", [] { return VXSetRenderStillvox(1); }, {SetOf(RenderStillvox, 1)}},
      {"beam direction beyond the page's range", [] { return VXSetBeamDirection(100); },
       {SetOf(BeamSteering, 0, 100)}},
      {"beam direction negative", [] { return VXSetBeamDirection(-72); }, {SetOf(BeamSteering, 0, -72)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 1234;
    std::vector<Request> requests;
    // Run sits inside BroadcastsDuring so the count covers the whole call; each switch must give
    // exactly one broadcast and return 0.
    EXPECT_EQ(BroadcastsDuring([&] { requests = Run(Quiet(), [&] { result = c.call(); }); }), 1);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(result, 0);
  }
}

TEST_F(PreVistaAccess, FilterSendsFourSetsInOrderThenOneBroadcast) {
  // VXSetFilter always sends four SETs, in the order Stillvox, Arrix2, Arrix3, Wavecalm. Filter 1
  // turns on Stillvox and Arrix2, 2 turns on Stillvox and Arrix3, and 3 turns on Wavecalm alone.
  // Filters 0, 4 and -1 send all four off and still return 0.
  const struct {
    int filter;
    std::vector<Request> requests;
  } cases[] = {
      {0, {SetOf(Stillvox, 0), SetOf(Arrix2, 0), SetOf(Arrix3, 0), SetOf(Wavecalm, 0)}},
      {1, {SetOf(Stillvox, 1), SetOf(Arrix2, 1), SetOf(Arrix3, 0), SetOf(Wavecalm, 0)}},
      {2, {SetOf(Stillvox, 1), SetOf(Arrix2, 0), SetOf(Arrix3, 1), SetOf(Wavecalm, 0)}},
      {3, {SetOf(Stillvox, 0), SetOf(Arrix2, 0), SetOf(Arrix3, 0), SetOf(Wavecalm, 1)}},
      {4, {SetOf(Stillvox, 0), SetOf(Arrix2, 0), SetOf(Arrix3, 0), SetOf(Wavecalm, 0)}},
      {-1, {SetOf(Stillvox, 0), SetOf(Arrix2, 0), SetOf(Arrix3, 0), SetOf(Wavecalm, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("filter " + std::to_string(c.filter));
    int result = 1234;
    std::vector<Request> requests;
    EXPECT_EQ(BroadcastsDuring([&] { requests = Run(Quiet(), [&] { result = VXSetFilter(c.filter); }); }), 1);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(result, 0);
  }
}

// A switch the device refused is reported, and the others still hear of the attempt.
TEST_F(PreVistaAccess, RefusedSwitchIsAFailureAndStillBroadcast) {
  // refused is a refuseSet bit mask. requests counts every SET sent, the refused one included, so
  // a refused first SET of VXSetFilter does not stop the other three.
  const struct {
    const char* name;
    std::function<int()> call;
    uint32_t refused;
    size_t requests;
  } cases[] = {
      {"stillvox", [] { return VXSetStillvox(1); }, 1u << Stillvox, 1},
      {"render stillvox", [] { return VXSetRenderStillvox(0); }, 1u << RenderStillvox, 1},
      {"beam direction", [] { return VXSetBeamDirection(10); }, 1u << BeamSteering, 1},
      {"filter, last set refused", [] { return VXSetFilter(3); }, 1u << Wavecalm, 4},
      {"filter, first set refused", [] { return VXSetFilter(1); }, 1u << Stillvox, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 0;
    std::vector<Request> requests;
    EXPECT_EQ(BroadcastsDuring([&] {
                requests = Run(With([&](ArrixTestSetup& s) { s.refuseSet = c.refused; }), [&] { result = c.call(); });
              }),
              1);
    EXPECT_EQ(requests.size(), c.requests);
    EXPECT_EQ(result, VX_FAILURE);
  }
}

TEST_F(PreVistaAccess, WithoutTheDeviceNothingIsSentOrBroadcast) {
  // With the device hidden, each read returns 0 except VXGetFilter, which gives -1. Each write
  // returns VX_FAILURE, and none of them sends a request or a broadcast.
  const struct {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"available", VXIsStillvoxAvailable, 0},
      {"voice recording", VXIsVoiceRecordingAvailable, 0},
      {"on", VXGetWavecalm, 0},
      {"beam direction", VXGetBeamDirection, 0},
      {"filter", VXGetFilter, -1},
      {"switch", [] { return VXSetArrix3(1); }, VX_FAILURE},
      {"beam direction set", [] { return VXSetBeamDirection(5); }, VX_FAILURE},
      {"filter set", [] { return VXSetFilter(2); }, VX_FAILURE},
  };
  // Everything is on and the beam value is 9, so a read that did reach the device would return
  // non-zero and be caught.
  const ArrixTestSetup refusing = With([](ArrixTestSetup& s) {
    for (int i = 0; i < ARRIX_TEST_FEATURES; ++i) s.available[i] = s.enabled[i] = 1;
    s.value[BeamSteering] = 9;
    s.hidden = 1;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 1234;
    std::vector<Request> requests;
    EXPECT_EQ(BroadcastsDuring([&] { requests = Run(refusing, [&] { result = c.call(); }); }), 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(result, c.expected);
  }
  // The device is shared by the suite, so hidden is cleared here for the tests that follow.
  s_device->Setup(Quiet());
}

// The device's answers are outside input: any table gives the results the
// rules name, asking in their order and no further.
TEST_F(PreVistaAccess, RandomAnswersGiveTheRuleResults) {
  // A fixed seed makes each of the 60 rounds reproducible from the round number in its trace.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<uint32_t> word(0, 3);
  for (int round = 0; round < 60; ++round) {
    ArrixTestSetup setup = Quiet();
    for (int i = 0; i < ARRIX_TEST_FEATURES; ++i) {
      // A feature is available with chance 3 in 4 and on with chance 1 in 4. Each is a random
      // whole word rather than 1, so the library must treat any non-zero word as true.
      setup.available[i] = word(random) == 0 ? 0 : random();
      setup.enabled[i] = word(random) == 0 ? random() : 0;
      setup.value[i] = static_cast<int32_t>(random());
    }
    // The low six bits choose which of the six indexes answer their GET with no bytes.
    setup.silentGet = random() & 0x3F;
    SCOPED_TRACE("round " + std::to_string(round));
    // A silent answer reads as 0, so a feature counts as on or offered only when it answered and
    // its word is non-zero.
    const auto answered = [&](uint32_t i) { return !(setup.silentGet & (1u << i)); };
    const auto on = [&](uint32_t i) { return answered(i) && setup.enabled[i] != 0; };
    const auto offered = [&](uint32_t i) { return answered(i) && setup.available[i] != 0; };

    int filter = 0;
    std::vector<Request> requests = Run(setup, [&] { filter = VXGetFilter(); });
    // Reproduces the filter rule: ask in this order and stop at the first feature that is on. If
    // only Arrix3 is on, the loop ends with asked 3 and expected 2, matching three GETs and a
    // result of 2.
    const uint32_t order[] = {Stillvox, Arrix2, Arrix3, Wavecalm};
    const int values[] = {1, 1, 2, 3};
    int expected = 0;
    size_t asked = 0;
    while (asked < 4 && expected == 0) {
      if (on(order[asked])) expected = values[asked];
      ++asked;
    }
    EXPECT_EQ(filter, expected);
    EXPECT_EQ(requests.size(), asked);

    int beam = 0;
    // The requests of these two runs are not compared, though Decode still checks their format;
    // only the results are checked.
    Run(setup, [&] { beam = VXGetBeamDirection(); });
    // The beam value is an arbitrary signed word and must come back unchanged when offered,
    // otherwise 0.
    EXPECT_EQ(beam, offered(BeamSteering) ? setup.value[BeamSteering] : 0);
    int voice = 0;
    Run(setup, [&] { voice = VXIsVoiceRecordingAvailable(); });
    EXPECT_EQ(voice, offered(Stillvox) || offered(Arrix2) ? 1 : 0);
  }
}

// Before Vista the settings store is never touched: no record is written and
// no settings key made.
TEST_F(PreVistaAccess, SettingsStoreIsNotUsed) {
  Run(Quiet(), [] {
    VXGetStillvox();
    VXSetStillvox(1);
    VXGetFilter();
  });
  HKEY key;
  // Looked up in the 64-bit view; the key must not exist after a read, a write and a filter read.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zintor\\VXAPO", 0, KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
}

TEST_F(PreVistaAccess, SystemReportsAVersionBeforeVista) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Confirms the process sees a major version below 6; without that, the other tests would not
  // exercise the pre-Vista path.
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_LT(info.dwMajorVersion, 6u);
}

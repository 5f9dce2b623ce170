// The library on Vista and later, loaded by this program as any application
// loads it, with the settings service installed and running: every read,
// write and availability answer against the stored records, and the
// clients' notifications.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access_test_support.h"
#include "child_process.h"
#include "service_fixture.h"
#include "vxzl_access.h"

namespace {

// All allowed capture features are offered, and both render features are offered.
constexpr uint32_t kAllCapture = CaptureFeature::kAllowed;
constexpr uint32_t kAllRender = RenderFeature::Stillvox | RenderFeature::EQ;

// The switches as stored words; distinct values show which field a read took.
struct Switches {
  // The capture switches are stored as unsigned words and the beam as a signed one. A getter
  // returns the stored word itself, not a 0 or 1.
  uint32_t stillvox, arrix2, arrix3, wavecalm;
  int32_t beam;
  uint32_t renderStillvox, eqEnabled;
};

CaptureSettingsRecord Capture(uint32_t features, const Switches& s) {
  CaptureSettingsRecord record{};
  record.features = features;
  record.stillvox = s.stillvox;
  record.arrix2 = s.arrix2;
  record.arrix3 = s.arrix3;
  record.wavecalm = s.wavecalm;
  record.beamDirection = s.beam;
  // This is a fixed value that no case changes, so the whole-record byte comparisons in the write
  // test also check that a write leaves it alone.
  record.micGain = 10;
  return record;
}

RenderSettingsRecord Render(uint32_t features, const Switches& s) {
  RenderSettingsRecord record{};
  record.features = features;
  record.stillvox = s.renderStillvox;
  record.eqEnabled = s.eqEnabled;
  // The gains are distinct, running from -12.0 at i=0 to 8.0 at i=8 in steps of 2.5, so a gains
  // read can be matched byte for byte.
  for (int i = 0; i < 9; ++i) record.eqGains[i] = -12.0f + 2.5f * static_cast<float>(i);
  return record;
}

// Compares every byte, so spare words and gains must match as well as the switches.
bool Same(const CaptureSettingsRecord& a, const CaptureSettingsRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const RenderSettingsRecord& a, const RenderSettingsRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class AccessLibrary : public CVXLibraryWithService {
 protected:
  void Arrange(uint32_t captureFeatures, uint32_t renderFeatures, const Switches& s) {
    m_capture = Capture(captureFeatures, s);
    m_render = Render(renderFeatures, s);
    ASSERT_TRUE(ArrangeRecords(&m_capture, &m_render)) << "the library did not load the records";
  }

  CaptureSettingsRecord m_capture{};
  RenderSettingsRecord m_render{};
};

// The values 5 to 10 and -72 are all different, so each expected number tells which stored field
// the getter returned.
const Switches kAllOn{5, 6, 7, 8, -72, 9, 10};
const Switches kAllOff{0, 0, 0, 0, 0, 0, 0};

struct ReadCase {
  const char* name;
  uint32_t captureFeatures;
  uint32_t renderFeatures;
  Switches switches;
  int expected[kReadCount];  // in the order of kReads
};

}  // namespace

// In "stillvox offered", voice recording reads 1 because Stillvox alone is enough, the Stillvox
// getter returns 5, and every other read gives 0. The last column shows the filter following the
// stored switches even when nothing is offered.
TEST_F(AccessLibrary, ReadsGiveTheStoredFieldsOfOfferedFeatures) {
  // avail: voice dir steer phone still a2 a3 wave rstill eq | get: still a2 a3 wave beam rstill eq | filter
  const ReadCase cases[] = {
      {"all offered, all on", kAllCapture, kAllRender, kAllOn,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 6, 7, 8, -72, 9, 10, 1}},
      {"nothing offered, all on", 0, 0, kAllOn, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"stillvox offered", CaptureFeature::Stillvox, 0, kAllOn,
       {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1}},
      {"arrix2 offered", CaptureFeature::Arrix2, 0, kAllOn, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 1}},
      {"arrix3 offered", CaptureFeature::Arrix3, 0, kAllOn, {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 1}},
      {"wavecalm offered", CaptureFeature::Wavecalm, 0, kAllOn,
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1}},
      {"steering at +72", CaptureFeature::BeamSteering, 0, {0, 0, 0, 0, 72, 0, 0},
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0}},
      {"beam without steering", 0xF, 0, {0, 0, 0, 0, 40, 0, 0},
       {1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"render stillvox offered", kAllCapture, RenderFeature::Stillvox, kAllOn,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 5, 6, 7, 8, -72, 9, 0, 1}},
      {"equalizer offered", kAllCapture, RenderFeature::EQ, kAllOn,
       {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 5, 6, 7, 8, -72, 0, 10, 1}},
      {"arrix3 with stillvox", kAllCapture, kAllRender, {1, 0, 1, 0, 0, 0, 0},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 2}},
      {"arrix2 with wavecalm", kAllCapture, kAllRender, {0, 1, 0, 1, 0, 0, 0},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 1}},
      {"wavecalm with stillvox", kAllCapture, kAllRender, {1, 0, 0, 1, 0, 0, 0},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 3}},
      {"everything off", kAllCapture, kAllRender, kAllOff, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case rearranges both records, so no case depends on an earlier case's writes.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(c.captureFeatures, c.renderFeatures, c.switches);
    // kReads and each row's expected array share one order, so a row's column positions must
    // follow kReads.
    for (size_t i = 0; i < kReadCount; ++i) EXPECT_EQ(kReads[i].read(), c.expected[i]) << kReads[i].name;
    // Without any test: the stored word and the stored gains.
    EXPECT_EQ(VXIsAPODisabled(), static_cast<int>(m_capture.sysFxDisabled));
    float gains[VX_EQ_BANDS];
    EXPECT_EQ(VXGetEQValues(gains), 0);
    EXPECT_EQ(std::memcmp(gains, m_render.eqGains, sizeof gains), 0);
  }
  // A null output buffer is refused rather than written.
  EXPECT_EQ(VXGetEQValues(nullptr), VX_FAILURE);
}

namespace {

struct WriteCase {
  const char* name;
  uint32_t captureFeatures;
  uint32_t renderFeatures;
  Switches switches;
  std::function<int()> call;
  // The change the write makes to the arranged records; null: nothing is written.
  std::function<void(CaptureSettingsRecord&, RenderSettingsRecord&)> edit;
};

using C = CaptureSettingsRecord;
using R = RenderSettingsRecord;
// Out-of-range gains such as -30 and 1e6 are included. The "gains without the equalizer" case
// expects all of them stored exactly as given, even with no render feature offered.
const float kNewGains[VX_EQ_BANDS] = {-30.0f, -12.0f, -0.5f, 0.0f, 0.5f, 3.0f, 6.0f, 12.0f, 24.0f, 1e6f};

}  // namespace

TEST_F(AccessLibrary, WritesStoreTheChangeOnlyForOfferedFeaturesAndAllowedValues) {
  const WriteCase cases[] = {
      {"stillvox on", kAllCapture, 0, kAllOff, [] { return VXSetStillvox(1); }, [](C& c, R&) { c.stillvox = 1; }},
      {"stillvox as given", kAllCapture, 0, kAllOff, [] { return VXSetStillvox(3); }, [](C& c, R&) { c.stillvox = 3; }},
      {"stillvox not offered", 0xE, 0, kAllOff, [] { return VXSetStillvox(1); }, nullptr},
      {"arrix2 on clears arrix3", kAllCapture, 0, {0, 0, 1, 0, 0, 0, 0}, [] { return VXSetArrix2(1); },
       [](C& c, R&) { c.arrix2 = 1, c.arrix3 = 0; }},
      {"arrix2 off keeps arrix3", kAllCapture, 0, {0, 1, 1, 0, 0, 0, 0}, [] { return VXSetArrix2(0); },
       [](C& c, R&) { c.arrix2 = 0; }},
      {"arrix2 not offered", 0x1D, 0, kAllOff, [] { return VXSetArrix2(1); }, nullptr},
      {"arrix3 on clears arrix2", kAllCapture, 0, {0, 1, 0, 0, 0, 0, 0}, [] { return VXSetArrix3(1); },
       [](C& c, R&) { c.arrix3 = 1, c.arrix2 = 0; }},
      {"arrix3 not offered", 0x1B, 0, kAllOff, [] { return VXSetArrix3(1); }, nullptr},
      {"wavecalm on", kAllCapture, 0, kAllOff, [] { return VXSetWavecalm(1); }, [](C& c, R&) { c.wavecalm = 1; }},
      {"wavecalm not offered", 0x17, 0, kAllOff, [] { return VXSetWavecalm(1); }, nullptr},
      {"render stillvox on", 0, kAllRender, kAllOff, [] { return VXSetRenderStillvox(1); },
       [](C&, R& r) { r.stillvox = 1; }},
      {"render stillvox not offered", 0, RenderFeature::EQ, kAllOff, [] { return VXSetRenderStillvox(1); }, nullptr},
      {"equalizer on", 0, kAllRender, kAllOff, [] { return VXSetEQEnabled(1); }, [](C&, R& r) { r.eqEnabled = 1; }},
      {"equalizer not offered", 0, RenderFeature::Stillvox, kAllOff, [] { return VXSetEQEnabled(1); }, nullptr},
      {"gains without the equalizer", 0, 0, kAllOff, [] { return VXSetEQValues(kNewGains); },
       [](C&, R& r) { std::memcpy(r.eqGains, kNewGains, sizeof kNewGains); }},
      {"gains from nowhere", 0, kAllRender, kAllOff, [] { return VXSetEQValues(nullptr); }, nullptr},
      {"beam at +72", kAllCapture, 0, kAllOff, [] { return VXSetBeamDirection(72); },
       [](C& c, R&) { c.beamDirection = 72; }},
      {"beam at -72", kAllCapture, 0, kAllOff, [] { return VXSetBeamDirection(-72); },
       [](C& c, R&) { c.beamDirection = -72; }},
      {"beam at +73", kAllCapture, 0, kAllOff, [] { return VXSetBeamDirection(73); }, nullptr},
      {"beam at -73", kAllCapture, 0, kAllOff, [] { return VXSetBeamDirection(-73); }, nullptr},
      {"beam without steering", 0xF, 0, kAllOff, [] { return VXSetBeamDirection(10); }, nullptr},
      {"filter none", kAllCapture, 0, {1, 1, 0, 1, 0, 0, 0}, [] { return VXSetFilter(0); },
       [](C& c, R&) { c.stillvox = c.arrix2 = c.arrix3 = c.wavecalm = 0; }},
      {"filter voice recording", kAllCapture, 0, {0, 0, 1, 1, 0, 0, 0}, [] { return VXSetFilter(1); },
       [](C& c, R&) { c.stillvox = c.arrix2 = 1, c.arrix3 = c.wavecalm = 0; }},
      {"filter voice recording by arrix2 alone", 0x1E, 0, kAllOff, [] { return VXSetFilter(1); },
       [](C& c, R&) { c.arrix2 = 1; }},
      {"filter voice recording by stillvox alone", 0x1, 0, {0, 0, 1, 0, 0, 0, 0}, [] { return VXSetFilter(1); },
       [](C& c, R&) { c.stillvox = 1, c.arrix3 = 0; }},
      {"filter voice recording offered nowhere", 0x1C, 0, kAllOff, [] { return VXSetFilter(1); }, nullptr},
      {"filter directional beam", kAllCapture, 0, {0, 1, 0, 0, 0, 0, 0}, [] { return VXSetFilter(2); },
       [](C& c, R&) { c.stillvox = c.arrix3 = 1, c.arrix2 = 0; }},
      {"filter directional beam not offered", 0x1B, 0, kAllOff, [] { return VXSetFilter(2); }, nullptr},
      {"filter speaker phone", kAllCapture, 0, {1, 1, 0, 0, 0, 0, 0}, [] { return VXSetFilter(3); },
       [](C& c, R&) { c.wavecalm = 1, c.stillvox = c.arrix2 = 0; }},
      {"filter speaker phone not offered", 0x17, 0, kAllOff, [] { return VXSetFilter(3); }, nullptr},
      {"filter 4", kAllCapture, 0, kAllOff, [] { return VXSetFilter(4); }, nullptr},
      {"filter -1", kAllCapture, 0, kAllOff, [] { return VXSetFilter(-1); }, nullptr},
  };
  // A case with an edit must return 0 and leave the records changed by exactly that edit. A case
  // without one must fail and leave them as they were arranged.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(c.captureFeatures, c.renderFeatures, c.switches);
    CaptureSettingsRecord capture = m_capture;
    RenderSettingsRecord render = m_render;
    if (c.edit) c.edit(capture, render);
    EXPECT_EQ(c.call(), c.edit ? 0 : VX_FAILURE);
    // For a refused write, WaitUntil would succeed at once on the unchanged records. The pause
    // gives a wrongly issued write time to reach the store before the check.
    if (!c.edit) Sleep(300);
    EXPECT_TRUE(WaitUntil([&] {
      CaptureSettingsRecord storedCapture;
      RenderSettingsRecord storedRender;
      return ReadStoredRecord(&storedCapture) && ReadStoredRecord(&storedRender) && Same(storedCapture, capture) &&
             Same(storedRender, render);
    })) << "the stored records are not the arranged ones with the change";
  }
}

// A stored record is outside input: whatever it holds, the reads follow the
// feature gates, and a refused record leaves the last accepted one in place.
TEST_F(AccessLibrary, RandomStoredRecordsReadAsTheirFeaturesAllow) {
  // A fixed seed makes every run go through the same 25 records.
  std::mt19937 random(1216);
  Arrange(kAllCapture, kAllRender, kAllOff);
  CaptureSettingsRecord held = m_capture;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CaptureSettingsRecord capture{};
    // Fills each word from stillvox through spare48[4] with 0, 1 or 2, treating that stretch of
    // the record as consecutive uint32_t words. The beam is then overwritten with a value from
    // -200 to 199.
    for (uint32_t* word = &capture.stillvox; word <= &capture.spare48[4]; ++word) *word = random() % 3;
    capture.beamDirection = static_cast<int32_t>(random() % 400) - 200;
    // One round in four may set bits outside kAllowed within 0x3FF. Such a record is expected to
    // be refused, as accepted computes.
    capture.features = random() & (random() % 4 == 0 ? 0x3FFu : CaptureFeature::kAllowed);
    RenderSettingsRecord render{};
    render.features = random() % 8;
    render.stillvox = random() % 3;
    render.eqEnabled = random() % 3;
    const bool accepted = (capture.features & ~CaptureFeature::kAllowed) == 0;
    m_capture = capture;
    m_render = render;
    ArrangeRecords(&m_capture, &m_render);
    // held tracks the last accepted capture record, so a refused round is checked against it.
    if (accepted) held = m_capture;
    const uint32_t f = held.features;
    EXPECT_EQ(VXIsAPODisabled(), static_cast<int>(held.sysFxDisabled));
    EXPECT_EQ(VXGetStillvox(), f & CaptureFeature::Stillvox ? static_cast<int>(held.stillvox) : 0);
    EXPECT_EQ(VXGetArrix3(), f & CaptureFeature::Arrix3 ? static_cast<int>(held.arrix3) : 0);
    EXPECT_EQ(VXGetBeamDirection(), f & CaptureFeature::BeamSteering ? held.beamDirection : 0);
    EXPECT_EQ(VXIsVoiceRecordingAvailable(), f & (CaptureFeature::Stillvox | CaptureFeature::Arrix2) ? 1 : 0);
    // Render reads are checked against this round's record, so every render record here is
    // expected to be accepted.
    EXPECT_EQ(VXGetEQEnabled(), render.features & RenderFeature::EQ ? static_cast<int>(render.eqEnabled) : 0);
    EXPECT_EQ(VXIsRenderStillvoxAvailable(), render.features & RenderFeature::Stillvox ? 1 : 0);
  }
}

// While the capture effect's class is not registered, the version reads 1.
TEST_F(AccessLibrary, VersionIsOneWhileTheCaptureEffectIsNotRegistered) { EXPECT_EQ(VXGetVersion(), 1); }

namespace {

#ifdef _WIN64
constexpr char kCaptureEffect[] = "VXZLCapApo64.dll";
#else
constexpr char kCaptureEffect[] = "VXZLCapApo.dll";
#endif
constexpr wchar_t kCaptureClassKey[] = L"Software\\Classes\\CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}";

// The capture effect's class as an in-process server, in the 64-bit view
// for the 64-bit build and the 32-bit view for the other.
bool RegisterCaptureClass(const std::string& module) {
  // Writes the class's server path and a ThreadingModel of "Both". Each size counts the
  // terminating null: module.size()+1, and sizeof model.
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kCaptureClassKey) + L"\\InprocServer32").c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const char model[] = "Both";
  bool stored = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                               static_cast<DWORD>(module.size() + 1)) == ERROR_SUCCESS &&
                RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                               sizeof model) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

// The result is ignored, so this also works when the key is absent, removing the class key with
// all its subkeys.
void UnregisterCaptureClass() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCaptureClassKey); }

}  // namespace

TEST_F(AccessLibrary, VersionComesFromTheCaptureEffectsClass) {
  // The class is removed first, so the first check starts without it whatever an earlier run left
  // behind.
  UnregisterCaptureClass();
  EXPECT_EQ(VXGetVersion(), 1) << "without the class";
  ASSERT_TRUE(RegisterCaptureClass(ProgramFolder() + kCaptureEffect));
  EXPECT_EQ(VXGetVersion(), 2);
  UnregisterCaptureClass();
}

// The query leaves each thread's COM as it found it.
TEST_F(AccessLibrary, VersionLeavesTheThreadsComAsItWas) {
  std::thread([] {
    EXPECT_EQ(VXGetVersion(), 1);
    // Left initialised as single-threaded, this start would be refused.
    HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_OK rather than S_FALSE also shows that the query left no multithreaded initialization
    // behind.
    EXPECT_EQ(started, S_OK);
    if (SUCCEEDED(started)) CoUninitialize();
  }).join();
  std::thread([] {
    // The thread enters the multithreaded apartment before the query. After its own single
    // CoUninitialize, an apartment-threaded start succeeds only if the query balanced every
    // initialization it made.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(VXGetVersion(), 1);
    CoUninitialize();
    // One start and one end: nothing of the query's is left.
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(started, S_OK);
    if (SUCCEEDED(started)) CoUninitialize();
  }).join();
}

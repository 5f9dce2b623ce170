// The capture effect met directly, as the audio engine would call it, with
// the machine's real registry, settings pipe and device enumerator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "apo_ctrl_key.h"
#include "capture_apo_fixture.h"
#include "far_end_pipe_server.h"
#include "far_end_test_client.h"
#include "fx_property_keys.h"
#include "settings_key.h"
#include "settings_test_support.h"

namespace {

constexpr uint32_t kAllFeatures = 0x1F;  // every feature but listening only
// Serves both as the endpoint's instance id string and as the name of the per-device subkey under
// the ApoCtrl key.
const wchar_t kDevice[] = L"HDAUDIO\\FUNC_01&VEN_APOTEST\\0001";

// Gives interleaved stereo as two sines of slightly different step, the right one phase-shifted.
// Passing `start` continues the waveform: buffer b made with start 480*b joins buffer b-1 without
// a jump.
std::vector<float> Stereo(size_t frames, float amplitude, size_t start = 0) {
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = amplitude * std::sin(0.031f * static_cast<float>(start + i));
    v[2 * i + 1] = amplitude * std::sin(0.029f * static_cast<float>(start + i) + 0.5f);
  }
  return v;
}

class CaptureApoTest : public ::testing::Test {
 protected:
  // Each test starts with no stored settings record and no ApoCtrl values, so first-run paths and
  // report checks see an empty state.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DeleteSettingsKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, kApoCtrlKeyPath);
  }
  void TearDown() override {
    // The effect is destroyed before the keys are deleted, so the delays it saves on destruction
    // are removed as well.
    rig.reset();
    DeleteSettingsKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, kApoCtrlKeyPath);
    CoUninitialize();
  }
  // The effect, created after the machine state it reads at construction.
  CaptureApoRig& Make(uint32_t fxFeatures) {
    // The feature offer goes into the FX store before any Initialize, because Initialize is what
    // reads it.
    rig = std::make_unique<CaptureApoRig>();
    rig->fx->SetUInt32(PKEY_VXCapture_Features, fxFeatures);
    return *rig;
  }
  CVXAudioAPOLFX::State State() { return rig->apo->GetState(); }
  // A stored record offering every feature with echo cancellation on.
  static void StoreWavecalmOn() {
    CaptureSettingsRecord stored = CaptureRecord(kAllFeatures);
    stored.wavecalm = 1;
    StoreCapture(stored);
  }

  std::unique_ptr<CaptureApoRig> rig;
};

}  // namespace

// COM identity requires the IUnknown pointers to match. Here IVXAudioAPOLFX must come back as that
// same pointer, and every other listed interface must answer S_OK.
TEST_F(CaptureApoTest, InterfacesInTheirOrderAndOneIdentity) {
  CaptureApoRig& r = Make(kAllFeatures);
  IUnknown* identity = nullptr;
  ASSERT_EQ(r.apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  IVXAudioAPOLFX* lfx = nullptr;
  ASSERT_EQ(r.apo->QueryInterface(IID_IVXAudioAPOLFX, reinterpret_cast<void**>(&lfx)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(lfx), identity) << "IVXAudioAPOLFX is the identity";
  lfx->Release();
  identity->Release();
  for (const IID* iid : {&IID_IAudioSystemEffects, &__uuidof(IMMNotificationClient), &IID_IAudioProcessingObjectRT,
                         &IID_IAudioProcessingObject, &IID_IAudioProcessingObjectConfiguration,
                         &IID_IVXAudioAPOVersion}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(r.apo->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    if (p != nullptr) p->Release();
  }
  IVXAudioAPOVersion* version = nullptr;
  ASSERT_EQ(r.apo->QueryInterface(IID_IVXAudioAPOVersion, reinterpret_cast<void**>(&version)), S_OK);
  UINT32 v = 0;
  EXPECT_EQ(version->GetVersion(&v), S_OK);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(version->GetVersion(nullptr), E_POINTER);
  version->Release();
}

// A null data pointer gives E_INVALIDARG whatever the size. A non-null pointer with size 0 gives
// E_POINTER. Any other size that is not exactly the record's gives E_INVALIDARG.
TEST_F(CaptureApoTest, InitializeArguments) {
  CaptureApoRig& r = Make(kAllFeatures);
  CVXTestPipeServer service(true);
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof init;
  init.pAPOSystemEffectsProperties = r.fx;
  auto* bytes = reinterpret_cast<BYTE*>(&init);
  const struct {
    const char* name;
    UINT32 size;
    BYTE* data;
    HRESULT expected;
  } cases[] = {{"null, right size", sizeof init, nullptr, E_INVALIDARG},
               {"null, no size", 0, nullptr, E_INVALIDARG},
               {"data, no size", 0, bytes, E_POINTER},
               {"one byte short", sizeof init - 1, bytes, E_INVALIDARG},
               {"one byte long", sizeof init + 1, bytes, E_INVALIDARG},
               {"the record", sizeof init, bytes, S_OK}};
  // Pins the record at 56 bytes on 64-bit and 36 on 32-bit, so the one-byte-short and
  // one-byte-long cases are real neighbours of the valid size.
  static_assert(sizeof(APOInitSystemEffects) == (sizeof(void*) == 8 ? 56 : 36));
  for (const auto& c : cases) EXPECT_EQ(r.apo->Initialize(c.size, c.data), c.expected) << c.name;
}

TEST_F(CaptureApoTest, FxPropertiesOutsideTheirRangesKeepTheDefaults) {
  struct Case {
    const char* name;
    PROPERTYKEY key;
    uint32_t value;
    float CVXAudioAPOLFX::State::*floatField;
    int32_t CVXAudioAPOLFX::State::*intField;
    double expected;
  };
  using S = CVXAudioAPOLFX::State;
  // The accepted ranges are: spacing 60 to 100, else 80; threshold 11 to 99 percent, stored as a
  // fraction, else 0.3; gain 5 to 400 in tenths, else 1.0. So gain 5 gives 0.5, 400 gives 40 and
  // 401 falls back to 1.0. Each case sets exactly one of the two member pointers.
  const Case cases[] = {
      {"spacing 59", PKEY_VXCapture_MicSpacing, 59, nullptr, &S::micSpacing, 80},
      {"spacing 101", PKEY_VXCapture_MicSpacing, 101, nullptr, &S::micSpacing, 80},
      {"spacing 60", PKEY_VXCapture_MicSpacing, 60, nullptr, &S::micSpacing, 60},
      {"spacing 100", PKEY_VXCapture_MicSpacing, 100, nullptr, &S::micSpacing, 100},
      {"threshold 10", PKEY_VXCapture_CpuThreshold, 10, &S::cpuThreshold, nullptr, 0.3f},
      {"threshold 100", PKEY_VXCapture_CpuThreshold, 100, &S::cpuThreshold, nullptr, 0.3f},
      {"threshold 11", PKEY_VXCapture_CpuThreshold, 11, &S::cpuThreshold, nullptr, 0.11f},
      {"threshold 99", PKEY_VXCapture_CpuThreshold, 99, &S::cpuThreshold, nullptr, 0.99f},
      {"gain 4", PKEY_VXCapture_MicGain, 4, &S::micGain, nullptr, 1.0f},
      {"gain 5", PKEY_VXCapture_MicGain, 5, &S::micGain, nullptr, 0.5f},
      {"gain 400", PKEY_VXCapture_MicGain, 400, &S::micGain, nullptr, 40.0f},
      {"gain 401", PKEY_VXCapture_MicGain, 401, &S::micGain, nullptr, 1.0f},
      {"slow mode 3", PKEY_VXCapture_SlowMode, 3, nullptr, &S::slowMode, 3},
  };
  CVXTestPipeServer service(true);
  for (const auto& c : cases) {
    // Each case uses a fresh effect and stores, so no earlier value carries over.
    CaptureApoRig& r = Make(kAllFeatures);
    r.fx->SetUInt32(c.key, c.value);
    ASSERT_EQ(r.Initialize(), S_OK) << c.name;
    const S s = State();
    if (c.floatField != nullptr) {
      EXPECT_FLOAT_EQ(s.*c.floatField, static_cast<float>(c.expected)) << c.name;
    }
    if (c.intField != nullptr) {
      EXPECT_EQ(s.*c.intField, static_cast<int32_t>(c.expected)) << c.name;
    }
  }
}

// 0x13F carries a bit outside 0x11F. The whole offer is then dropped to 0 and no switch turns on,
// even with Stillvox asked for in the FX store.
TEST_F(CaptureApoTest, FeatureBitOutsideTheOfferMeansNoFeatureAtAll) {
  StoreCapture(CaptureRecord(kAllFeatures));
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(0x13F);
  r.fx->SetUInt32(PKEY_VXCapture_Stillvox, 1);
  ASSERT_EQ(r.Initialize(), S_OK);
  const auto s = State();
  EXPECT_EQ(s.fxFeatures, 0u);
  EXPECT_EQ(s.stillvox + s.arrix2 + s.arrix3 + s.wavecalm, 0);
}

TEST_F(CaptureApoTest, StoredRecordOfferingEveryBitGivesItsSwitches) {
  CaptureSettingsRecord stored = CaptureRecord(0x1F);
  stored.stillvox = 1;
  stored.arrix3 = 1;
  stored.wavecalm = 1;
  stored.beamDirection = 30;
  StoreCapture(stored);
  CVXTestPipeServer service(true);
  // The cases in this file show the bits: 0x01 Stillvox, 0x02 Arrix2, 0x04 Arrix3, 0x08 Wavecalm,
  // 0x10 steering, and 0x100 listening only. A stored switch turns on only if the endpoint's offer
  // has its bit.
  CaptureApoRig& r = Make(0x17);  // no Wavecalm offered
  ASSERT_EQ(r.Initialize(), S_OK);
  const auto s = State();
  EXPECT_EQ(s.stillvox, 1);
  EXPECT_EQ(s.arrix3, 1);
  EXPECT_EQ(s.arrix2, 0);
  EXPECT_EQ(s.wavecalm, 0) << "stored on, but not offered by the endpoint";
  EXPECT_EQ(s.beamDirection, 30);
  // The stored offer already covers the endpoint's, so no write goes to the service.
  EXPECT_TRUE(service.Messages().empty()) << "nothing to reconcile";
  EXPECT_EQ(r.apo->Engine().arrix3Request.load(), 1);
  EXPECT_EQ(r.apo->Engine().steerAngle.load(), 30);
  EXPECT_EQ(r.apo->Engine().steerRequest.load(), 1);

  // The record is still stored, but 0x0F lacks the steering bit, so the stored direction of 30 is
  // dropped and no steer request reaches the engine.
  CaptureApoRig& unsteered = Make(0x0F);  // the record steers, the endpoint offers no steering
  ASSERT_EQ(unsteered.Initialize(), S_OK);
  EXPECT_EQ(State().beamDirection, 0);
  EXPECT_EQ(unsteered.apo->Engine().steerRequest.load(), 0);
}

// The stored 0x0F lacks the offered steering bit. One write widens the features to 0x1F and keeps
// the record's other fields.
TEST_F(CaptureApoTest, StoredRecordLackingAnOfferedBitIsWidened) {
  CaptureSettingsRecord stored = CaptureRecord(0x0F);
  stored.stillvox = 1;
  StoreCapture(stored);
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(0x1F);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_TRUE(service.WaitForMessages(1));
  const auto messages = service.Messages();
  ASSERT_EQ(messages.size(), 1u);
  CaptureSettingsRecord written{};
  // Each message carries the record after an 8-byte prefix.
  std::memcpy(&written, messages[0].data() + 8, sizeof written);
  EXPECT_EQ(written.features, 0x1Fu);
  EXPECT_EQ(written.stillvox, 1u) << "the rest of the record is carried";
  EXPECT_EQ(State().stillvox, 1);
}

// With no stored record, two writes go out. The first holds the offer with every switch off. The
// second holds the switches taken from the FX properties, and it is the one left stored.
TEST_F(CaptureApoTest, FirstRunStoresTheOfferThenTheSwitchesFromTheFxProperties) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(0x1F);
  r.fx->SetUInt32(PKEY_VXCapture_Stillvox, 1);
  r.fx->SetUInt32(PKEY_VXCapture_Arrix3, 1);
  r.fx->SetUInt32(PKEY_VXCapture_Wavecalm, 1);
  r.fx->SetUInt32(PKEY_VXCapture_BeamDirection, 20);
  r.fx->SetUInt32(PKEY_VXCapture_MicGain, 33);
  ASSERT_EQ(r.Initialize(), S_OK);
  const auto s = State();
  EXPECT_EQ(s.wavecalm, 1);
  // When Wavecalm and the others are both offered and asked for, only Wavecalm stays on.
  EXPECT_EQ(s.stillvox + s.arrix2 + s.arrix3, 0) << "echo cancellation alone when both are offered";
  ASSERT_TRUE(service.WaitForMessages(2));
  const auto messages = service.Messages();
  ASSERT_EQ(messages.size(), 2u);
  CaptureSettingsRecord offer{}, chosen{};
  std::memcpy(&offer, messages[0].data() + 8, sizeof offer);
  std::memcpy(&chosen, messages[1].data() + 8, sizeof chosen);
  EXPECT_EQ(offer.magic, VX_FILTERS_MAGIC);
  EXPECT_EQ(offer.features, 0x1Fu);
  EXPECT_EQ(offer.wavecalm + offer.stillvox + offer.arrix3, 0u) << "the offer alone";
  EXPECT_EQ(offer.beamDirection, 0);
  EXPECT_EQ(chosen.magic, VX_FILTERS_MAGIC);
  EXPECT_EQ(chosen.features, 0x1Fu);
  EXPECT_EQ(chosen.wavecalm, 1u);
  EXPECT_EQ(chosen.arrix3, 0u);
  EXPECT_EQ(chosen.beamDirection, 20);
  // The gain is stored in tenths, so FX value 33 stays 33.
  EXPECT_EQ(chosen.micGain, 33u) << "3.3 x 10 in single precision";
  EXPECT_EQ(chosen.spare32, 0u);
  CaptureSettingsRecord stored{};
  ASSERT_TRUE(StoredCapture(&stored));
  EXPECT_EQ(std::memcmp(&stored, &chosen, sizeof stored), 0) << "the later write is what stays";
}

TEST_F(CaptureApoTest, FirstRunTakesItsSwitchesFromTheFxProperties) {
  const struct {
    const char* name;
    uint32_t features;
    uint32_t stillvox, arrix2, arrix3, wavecalm, beam;  // FX values
    // Read from the table: with both arrays asked, only Arrix3 stays on. Missing bits zero their
    // switch, and a beam angle survives only when steering (0x10) is offered.
    int32_t expect[5];                                   // stillvox, arrix2, arrix3, wavecalm, beamDirection
  } cases[] = {
      {"both arrays asked: the three-microphone one", 0x1F, 0, 1, 1, 0, 0, {0, 0, 1, 0, 0}},
      {"three-microphone array not offered", 0x1B, 0, 1, 1, 0, 0, {0, 1, 0, 0, 0}},
      {"stillvox and an array", 0x17, 1, 1, 0, 0, 25, {1, 1, 0, 0, 25}},
      {"stillvox not offered", 0x1E, 1, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
      {"a beam without steering offered", 0x0F, 0, 0, 0, 0, 40, {0, 0, 0, 0, 0}},
      {"echo cancellation not offered", 0x17, 1, 0, 0, 1, 0, {1, 0, 0, 0, 0}},
  };
  // Each case is a first run, because this service stores nothing.
  CVXTestPipeServer service(false);  // takes the first-run writes, stores none
  for (const auto& c : cases) {
    CaptureApoRig& r = Make(c.features);
    r.fx->SetUInt32(PKEY_VXCapture_Stillvox, c.stillvox);
    r.fx->SetUInt32(PKEY_VXCapture_Arrix2, c.arrix2);
    r.fx->SetUInt32(PKEY_VXCapture_Arrix3, c.arrix3);
    r.fx->SetUInt32(PKEY_VXCapture_Wavecalm, c.wavecalm);
    r.fx->SetUInt32(PKEY_VXCapture_BeamDirection, c.beam);
    ASSERT_EQ(r.Initialize(), S_OK) << c.name;
    const auto s = State();
    const int32_t got[5] = {s.stillvox, s.arrix2, s.arrix3, s.wavecalm, s.beamDirection};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.expect[i]) << c.name << ", switch " << i;
  }
}

// The offer 0x1D lacks Arrix2, so a report for it changes nothing, while reports for offered
// features reach both State and the engine's request fields.
TEST_F(CaptureApoTest, SettingsReportsActOnlyOnOfferedFeatures) {
  CaptureSettingsRecord stored = CaptureRecord(0x1D);
  StoreCapture(stored);
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(0x1D);  // no Arrix2
  r.fx->SetUInt32(PKEY_VXCapture_MicSpacing, 70);
  ASSERT_EQ(r.Initialize(), S_OK);
  CVXVoiceEngine& engine = r.apo->Engine();
  // The static settings callback is called directly, with the effect as its user pointer, in place
  // of the settings thread.
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Arrix2, 1, r.apo);
  EXPECT_EQ(State().arrix2, 0);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Stillvox, 1, r.apo);
  EXPECT_EQ(State().stillvox, 1);
  EXPECT_EQ(engine.stillvoxRequest.load(), 1);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Stillvox, 0, r.apo);
  EXPECT_EQ(engine.stillvoxRequest.load(), 0);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Arrix3, 1, r.apo);
  EXPECT_EQ(engine.arrix3Request.load(), 1);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::BeamDirection, -30, r.apo);
  EXPECT_EQ(engine.steerAngle.load(), -30);
  // The spacing comes from the FX property of 70 set before Initialize, not from any report.
  EXPECT_EQ(engine.micSpacing.load(), 70) << "the endpoint's spacing steers";
  // A gain report leaves the gain at its default of 1.0.
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::MicGain, 70, r.apo);  // ignored
  EXPECT_FLOAT_EQ(State().micGain, 1.0f);
}

TEST_F(CaptureApoTest, StoredChangeReachesTheEffectThroughItsNotifyThread) {
  StoreCapture(CaptureRecord(kAllFeatures));
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  // The notify thread may not have armed its watch yet: store until it is
  // seen, varying a word no report covers, as Wine reports no unchanged write.
  CaptureSettingsRecord changed = CaptureRecord(kAllFeatures);
  changed.stillvox = 1;
  EXPECT_TRUE(RetryUntilSeen(
      [&] {
        ++changed.spare28;
        StoreCapture(changed);
      },
      [&] { return r.apo->Engine().stillvoxRequest.load() == 1 && State().stillvox == 1; }));
  // The watch is armed by now, so a single store of the change must reach the engine.
  changed.stillvox = 0;
  StoreCapture(changed);
  EXPECT_TRUE(WaitUntil([&] { return r.apo->Engine().stillvoxRequest.load() == 0; }));
}

// The disable value 1 gives effectsEnabled 0. Only a change to that key re-reads it, and the
// endpoint id passed in plays no part.
TEST_F(CaptureApoTest, EndpointSwitchForSystemEffectsIsReadAgainOnItsChange) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  r.fx->SetUInt32(kTestDisableSysFx, 1);
  ASSERT_EQ(r.Initialize(), S_OK);
  EXPECT_EQ(State().effectsEnabled, 0);
  r.fx->SetUInt32(kTestDisableSysFx, 0);
  EXPECT_EQ(r.apo->OnPropertyValueChanged(L"{another endpoint}", PKEY_VXCapture_Stillvox), S_OK);
  EXPECT_EQ(State().effectsEnabled, 0) << "another key is not read";
  EXPECT_EQ(r.apo->OnPropertyValueChanged(L"{another endpoint}", kTestDisableSysFx), S_OK);
  EXPECT_EQ(State().effectsEnabled, 1) << "any endpoint's change re-reads the own store";
}

// Read from the table: rates from 8000 to 192000 Hz with 1, 2 or 4 channels are processed. 7999
// Hz, 192001 Hz, 384 kHz and six channels are copied through unchanged.
TEST_F(CaptureApoTest, UnsupportedFormatsCopyThroughAndALaterSupportedLockProcesses) {
  StoreCapture(CaptureRecord(kAllFeatures));
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  CVXVoiceEngine& engine = r.apo->Engine();
  const struct {
    const char* name;
    UINT32 channels;
    float rate;
    bool processes;
  } cases[] = {{"48 kHz stereo", 2, 48000.0f, true}, {"384 kHz", 2, 384000.0f, false},
               {"four channels", 4, 48000.0f, true},   {"192 kHz", 2, 192000.0f, true},
               {"8 kHz", 2, 8000.0f, true},            {"192001 Hz", 2, 192001.0f, false},
               {"44.1 kHz mono", 1, 44100.0f, true}, {"six channels", 6, 48000.0f, false},
               {"7999 Hz", 2, 7999.0f, false},       {"16 kHz stereo", 2, 16000.0f, true}};
  // Tracks the rate of the last processed format. A copied format must leave the engine's
  // requested rate where it was, for example 48000 after the 384 kHz case.
  int lastRate = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(r.Lock(c.channels, c.rate), S_OK) << c.name;
    std::vector<float> in(480 * c.channels);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
    // The output is pre-filled with 9.0, so a copy shows as an exact match with the input, and
    // processing as any difference from it.
    std::vector<float> out(in.size(), 9.0f);
    EXPECT_EQ(r.ProcessInto(in, out, c.channels), 480u) << c.name;
    const bool copied = out == in;
    EXPECT_EQ(copied, !c.processes) << c.name;
    if (c.processes) lastRate = static_cast<int>(c.rate);
    EXPECT_EQ(engine.nearRateRequest.load(), lastRate) << c.name << ": an unsupported format never reaches the engine";
    EXPECT_EQ(State().effectsEnabled, 1) << c.name;
    ASSERT_EQ(r.Unlock(), S_OK);
  }
}

// A silent buffer returns 480 frames flagged silent and leaves the output untouched. An invalid
// one returns 0 frames. Neither reaches the engine.
TEST_F(CaptureApoTest, SilentInvalidAndSwitchedOffBuffers) {
  StoreCapture(CaptureRecord(kAllFeatures));
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  r.fx->SetUInt32(kTestDisableSysFx, 0);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  std::vector<float> in = Stereo(480, 0.3f);
  std::vector<float> out(in.size(), 7.0f);
  UINT32 flags = 99;
  EXPECT_EQ(r.ProcessInto(in, out, 2, BUFFER_SILENT, &flags), 480u);
  EXPECT_EQ(flags, static_cast<UINT32>(BUFFER_SILENT));
  EXPECT_EQ(out, std::vector<float>(in.size(), 7.0f)) << "silent output samples are not touched";
  EXPECT_EQ(r.apo->Engine().internalRate, 0) << "no engine call";
  EXPECT_EQ(r.ProcessInto(in, out, 2, BUFFER_INVALID, &flags), 0u);
  EXPECT_EQ(flags, static_cast<UINT32>(BUFFER_INVALID)) << "an invalid buffer is left alone";
  EXPECT_EQ(r.apo->Engine().internalRate, 0);

  // Once effects are switched off at the endpoint, in-place and separate-output processing both
  // copy the input and report all 480 frames.
  r.fx->SetUInt32(kTestDisableSysFx, 1);
  r.apo->OnPropertyValueChanged(L"", kTestDisableSysFx);
  const std::vector<float> original = in;
  EXPECT_EQ(r.Process(in, 2), 480u) << "in place, switched off: the frame count is the input's";
  EXPECT_EQ(in, original);
  EXPECT_EQ(r.ProcessInto(in, out, 2), 480u);
  EXPECT_EQ(out, original) << "switched off: copied";
}

TEST_F(CaptureApoTest, ProcessedOutputIsLimitedAndShortResultsRepeatTheirLastSample) {
  StoreCapture(CaptureRecord(kAllFeatures));  // every switch off: the engine only blocks DC
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  float peak = 0.0f;
  for (int b = 0; b < 60; ++b) {
    std::vector<float> buffer(960);
    // A square wave of plus and minus 1.5 that flips every 40 interleaved samples, that is every
    // 20 frames, overdrives the input.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = ((i / 40) % 2 ? 1.5f : -1.5f);
    const UINT32 frames = r.Process(buffer, 2);
    ASSERT_LE(frames, 480u);
    const size_t n = frames * 2;
    for (size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_LE(std::fabs(buffer[i]), 0.995f) << "buffer " << b << " sample " << i;
      peak = std::max(peak, std::fabs(buffer[i]));
    }
    // Past the returned frames, every sample repeats the last valid one. When no frames came out,
    // the tail must be zero.
    for (size_t i = n; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], n > 0 ? buffer[n - 1] : 0.0f) << "buffer " << b << " sample " << i;
  }
  EXPECT_FLOAT_EQ(peak, 0.995f) << "an overloaded input reaches the limit";
}

// 50 buffers of 480 frames at 48 kHz make 500 ms of audio, enough for one report. The next 50 must
// raise the shared counter by exactly one.
TEST_F(CaptureApoTest, CpuReportWritesEveryEvaluationWithTheCounter) {
  CaptureSettingsRecord stored = CaptureRecord(kAllFeatures);
  stored.stillvox = 1;
  stored.arrix3 = 1;
  StoreCapture(stored);
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  r.fx->SetUInt32(PKEY_VXCapture_CpuReport, CpuReportFlags::Count | CpuReportFlags::SpeedAndMode);
  r.fx->SetUInt32(PKEY_VXCapture_SlowMode, 3);  // measured all the same: a report is configured
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  // Processing starts only after the meter's half-second calibration has passed.
  Sleep(600);  // the meter calibrates its counter over its first half second
  for (int b = 0; b < 50; ++b) {
    std::vector<float> buffer = Stereo(480, 0.2f, 480u * b);
    r.Process(buffer, 2);
  }
  HKEY key = OpenApoCtrlUserKey(nullptr);
  ASSERT_NE(key, nullptr) << "500 ms of audio make one report";
  DWORD count = 0, speed = 7, mode = 7, usage = 0;
  EXPECT_TRUE(QueryApoCtrlDword(key, L"Cnt", &count));
  EXPECT_TRUE(QueryApoCtrlDword(key, L"CPUSpeed", &speed));
  EXPECT_TRUE(QueryApoCtrlDword(key, L"SlowMode", &mode));
  EXPECT_TRUE(QueryApoCtrlDword(key, L"CPUUsage", &usage));
  EXPECT_EQ(speed, 0u);
  EXPECT_EQ(mode, 3u) << "the configured slow mode";
  EXPECT_GT(State().cpuUsage, 0.0f);
  // The stored usage is the fraction times 100, truncated, so 0.237 would be stored as 23.
  EXPECT_EQ(usage, static_cast<DWORD>(static_cast<int>(State().cpuUsage * 100.0f))) << "percent, truncated";
  for (int b = 0; b < 50; ++b) {
    std::vector<float> buffer = Stereo(480, 0.2f, 480u * b);
    r.Process(buffer, 2);
  }
  DWORD next = 0;
  EXPECT_TRUE(QueryApoCtrlDword(key, L"Cnt", &next));
  EXPECT_EQ(next, count + 1) << "one module-wide counter, one more per report";
  RegCloseKey(key);
}

// A clock that a third of a millisecond of processing passes between the
// two counter reads around each block, so that every 2 ms buffer costs a
// third of its length.
std::atomic<int64_t> g_ticks{1};
// Each tick read advances 1000 ticks of a 10 MHz counter, and each millisecond read advances one.
// Time moves only when the effect reads it, so the measured load does not depend on the machine.
std::atomic<uint64_t> g_ms{1000};
const CVXCpuMeterClock kLoadedClock{[] { return g_ticks += 1000; }, [] { return int64_t{10000000}; },
                                    [] { return ++g_ms; }};

// The same load is above an 11 percent threshold, which enters slow mode 1, and below a 99 percent
// one, which stays at 0.
TEST_F(CaptureApoTest, UsageAboveTheThresholdEntersSlowMode) {
  const struct {
    uint32_t thresholdPercent;
    int32_t slowMode;
  } cases[] = {{11, 1}, {99, 0}};
  CVXTestPipeServer service(true);
  for (const auto& c : cases) {
    rig = std::make_unique<CaptureApoRig>(&kLoadedClock);
    rig->fx->SetUInt32(PKEY_VXCapture_Features, kAllFeatures);
    rig->fx->SetUInt32(PKEY_VXCapture_CpuThreshold, c.thresholdPercent);
    ASSERT_EQ(rig->Initialize(), S_OK);
    ASSERT_EQ(rig->Lock(2, 48000.0f), S_OK);
    for (int b = 0; b < 600; ++b) {
      // 96 frames at 48 kHz make each buffer 2 ms long.
      std::vector<float> buffer = Stereo(96, 0.2f, 96u * b);
      rig->Process(buffer, 2);
    }
    const auto s = State();
    EXPECT_GT(s.cpuUsage, 0.11f) << c.thresholdPercent;
    EXPECT_LT(s.cpuUsage, 0.99f) << c.thresholdPercent;
    EXPECT_EQ(s.slowMode, c.slowMode) << c.thresholdPercent;
    EXPECT_EQ(rig->apo->Engine().slowMode.load(), c.slowMode) << c.thresholdPercent;
  }
}

// ReportCpuUsage is called directly with the changed flag. OnlyOnChange skips an unchanged usage,
// and with no report flags nothing is written.
TEST_F(CaptureApoTest, ReportOnlyOnChangeSkipsAnUnchangedUsage) {
  const struct {
    const char* name;
    uint32_t flags;
    BOOL changed;
    bool writes;
  } cases[] = {{"on change, unchanged", CpuReportFlags::OnlyOnChange | CpuReportFlags::Count, FALSE, false},
               {"on change, changed", CpuReportFlags::OnlyOnChange | CpuReportFlags::Count, TRUE, true},
               {"every time, unchanged", CpuReportFlags::Count, FALSE, true},
               {"no report, changed", 0, TRUE, false}};
  CVXTestPipeServer service(true);
  for (const auto& c : cases) {
    // The key is cleared per case, so an earlier case's write cannot count as this one's.
    RegDeleteTreeW(HKEY_CURRENT_USER, kApoCtrlKeyPath);
    CaptureApoRig& r = Make(kAllFeatures);
    r.fx->SetUInt32(PKEY_VXCapture_CpuReport, c.flags);
    ASSERT_EQ(r.Initialize(), S_OK) << c.name;
    r.apo->ReportCpuUsage(c.changed);
    HKEY key = OpenApoCtrlUserKey(nullptr);
    DWORD usage = 7, count = 0;
    const bool wrote = key != nullptr && QueryApoCtrlDword(key, L"CPUUsage", &usage);
    EXPECT_EQ(wrote, c.writes) << c.name;
    if (c.writes) {
      EXPECT_EQ(usage, 0u) << c.name << ": nothing measured yet";
      EXPECT_TRUE(QueryApoCtrlDword(key, L"Cnt", &count)) << c.name;
      EXPECT_FALSE(QueryApoCtrlDword(key, L"SlowMode", &usage)) << c.name << ": only with SpeedAndMode";
    }
    if (key != nullptr) RegCloseKey(key);
  }
}

// With no CpuReport property, 600 ms of processing creates no ApoCtrl key.
TEST_F(CaptureApoTest, WithoutAReportNothingIsWritten) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  for (int b = 0; b < 60; ++b) {
    std::vector<float> buffer = Stereo(480, 0.2f, 480u * b);
    r.Process(buffer, 2);
  }
  HKEY key = OpenApoCtrlUserKey(nullptr);
  EXPECT_EQ(key, nullptr);
  if (key != nullptr) RegCloseKey(key);
}

TEST_F(CaptureApoTest, ReleaseLeavesNothingBehindAfterTwoInitializeCalls) {
  CVXTestPipeServer service(true);
  // The module's lock count must return to its starting value. A second Initialize must not leave
  // an extra notification client, and the effect and client must not keep each other alive.
  const long before = vxcom::ModuleLockCount();
  {
    CaptureApoRig& r = Make(kAllFeatures);
    ASSERT_EQ(r.Initialize(), S_OK);
    ASSERT_EQ(r.Initialize(), S_OK);
    ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
    r.Release();
    rig.reset();
  }
  EXPECT_EQ(vxcom::ModuleLockCount(), before)
      << "the effect, its notification client and the stores are all gone: no reference cycle, no second client";
}

// The saved delays are read at Lock, when the far-end thread starts, not at Initialize. Release
// must stop that thread within 2 s and write the engine's current delays to the device's key.
TEST_F(CaptureApoTest, EchoCancellationStartsAtTheLockAndTheDestructorStopsAndSavesIt) {
  StoreWavecalmOn();
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  r.endpoint->SetString(kTestEndpointInstanceId, kDevice);
  {
    // The device's subkey holds the delays the effect starts from.
    HKEY key = CreateApoCtrlUserKey(kDevice);
    SetApoCtrlDword(key, L"WCDelayLeft", 150);
    SetApoCtrlDword(key, L"WCDelayRight", 900);
    RegCloseKey(key);
  }
  ASSERT_EQ(r.Initialize(), S_OK);
  EXPECT_FALSE(State().farEndRunning) << "no thread before a format is known";
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  EXPECT_TRUE(State().farEndRunning);
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000));
  std::vector<float> block(480, 0.1f), answer;
  ASSERT_GE(client.Exchange(block, &answer), 1);
  ASSERT_NE(r.apo->Engine().EchoLeft(), nullptr);
  EXPECT_EQ(r.apo->Engine().EchoLeft()->delay.load(), 150);
  // A re-lock restarts the thread on the new format; the old one has gone.
  ASSERT_EQ(r.Unlock(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  // The Unlock and Lock closed the first client's pipe, so a new client must connect.
  EXPECT_TRUE(client.ServerClosed());
  FarEndTestClient again;
  ASSERT_TRUE(again.Open());
  ASSERT_TRUE(again.SendHeader(48000));
  ASSERT_GE(again.Exchange(block, &answer), 1);
  r.apo->Engine().echoDelayLeft = 160;
  r.apo->Engine().echoDelayRight = 170;
  const ULONGLONG before = GetTickCount64();
  r.Release();
  EXPECT_LT(GetTickCount64() - before, 2000u);
  EXPECT_TRUE(again.ServerClosed());
  HKEY key = OpenApoCtrlUserKey(kDevice);
  ASSERT_NE(key, nullptr);
  DWORD left = 0, right = 0;
  EXPECT_TRUE(QueryApoCtrlDword(key, L"WCDelayLeft", &left));
  EXPECT_TRUE(QueryApoCtrlDword(key, L"WCDelayRight", &right));
  RegCloseKey(key);
  EXPECT_EQ(left, 160u);
  EXPECT_EQ(right, 170u);
}

// An on report starts the far-end thread. An off report leaves it running. A second on report does
// not start another, so the first client's connection keeps exchanging.
TEST_F(CaptureApoTest, WavecalmReportsStartTheThreadOnceAndOffOnlyDeactivates) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  EXPECT_FALSE(State().farEndRunning);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 1, r.apo);
  ASSERT_TRUE(State().farEndRunning);
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000));
  std::vector<float> block(480, 0.1f), answer;
  ASSERT_GE(client.Exchange(block, &answer), 1);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 0, r.apo);
  EXPECT_TRUE(State().farEndRunning) << "switching off leaves the thread";
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 1, r.apo);
  EXPECT_GE(client.Exchange(block, &answer), 1) << "the same connection goes on: no second thread";
  EXPECT_EQ(r.apo->FarEnd().ClientsServed() + r.apo->FarEnd().ClientsRefused(), 0u);
}

// The fixed seed makes any failing round reproducible. Each round clears the record so it is a
// first run. The offer is either nine random bits or a full random word. Each key is skipped one
// time in three, and of the rest one in four gets a string. Values are either below 500 or full
// range.
TEST_F(CaptureApoTest, RandomFxPropertiesSeeded) {
  CVXTestPipeServer service(true);
  std::mt19937 rng(424242);
  const PROPERTYKEY keys[] = {PKEY_VXCapture_Features,     PKEY_VXCapture_MicGain,    PKEY_VXCapture_MicSpacing,
                              PKEY_VXCapture_CpuThreshold, PKEY_VXCapture_Stillvox,   PKEY_VXCapture_Arrix2,
                              PKEY_VXCapture_Arrix3,       PKEY_VXCapture_Wavecalm,   PKEY_VXCapture_BeamDirection,
                              PKEY_VXCapture_StillvoxLevel, kTestDisableSysFx};
  for (int i = 0; i < 12; ++i) {
    DeleteSettingsKey();
    CaptureApoRig& r = Make(rng() % 2 ? rng() & 0x1FF : rng());
    for (const PROPERTYKEY& k : keys) {
      if (rng() % 3 == 0) continue;
      const uint32_t v = rng() % 2 ? rng() % 500 : rng();
      if (rng() % 4 == 0) {
        r.fx->SetString(k, L"not a number");
      } else {
        r.fx->SetUInt32(k, v);
      }
    }
    ASSERT_EQ(r.Initialize(), S_OK) << i;
    const auto s = State();
    // Whatever the input, the effect must hold its values in range and must never produce
    // non-finite samples.
    EXPECT_EQ(s.fxFeatures & ~0x11Fu, 0u) << i;
    EXPECT_GE(s.micSpacing, 60) << i;
    EXPECT_LE(s.micSpacing, 100) << i;
    EXPECT_TRUE(s.cpuThreshold >= 0.11f && s.cpuThreshold <= 0.99f) << i;
    EXPECT_TRUE(s.micGain >= 0.5f && s.micGain <= 40.0f) << i;
    for (int32_t sw : {s.stillvox, s.arrix2, s.arrix3, s.wavecalm}) EXPECT_TRUE(sw == 0 || sw == 1) << i;
    ASSERT_EQ(r.Lock(2, 48000.0f), S_OK) << i;
    std::vector<float> buffer = Stereo(480, 0.3f);
    EXPECT_LE(r.Process(buffer, 2), 480u) << i;
    for (float v : buffer) ASSERT_TRUE(std::isfinite(v)) << i;
  }
}

// The stored record has the listening-only bit 0x100. The probe stays off, and far-end data is
// taken in but never answered, so the 300 ms receive times out with -1.
TEST_F(CaptureApoTest, ListeningOnlyTurnsTheProbeOffAndAnswersNothing) {
  CaptureSettingsRecord stored = CaptureRecord(0x11F);
  stored.wavecalm = 1;
  StoreCapture(stored);
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(0x1F);
  ASSERT_EQ(r.Initialize(), S_OK);
  EXPECT_EQ(r.apo->Engine().probeEnabled.load(), 0) << "the far end is recorded, not replaced by the probe";
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000));
  std::vector<float> block(480, 0.1f);
  ASSERT_TRUE(client.Send(block.data(), 480 * sizeof(float)));
  EXPECT_TRUE(WaitUntil([&] { return r.apo->Engine().farEndActive.load() == 1; }));
  EXPECT_EQ(client.Receive(block.data(), 480 * sizeof(float), 300), -1);
}

// Without either array bit (0x02 or 0x04), as with 0x19 or 0x09, the engine runs in no-array mode.
// The Stillvox level then picks a spectral suppressor level: level 2 gives -18 dB and level 3
// gives -28 dB.
TEST_F(CaptureApoTest, InitializePushesArrayModeSlowModeAndSpectralLevelIntoTheEngine) {
  const struct {
    const char* name;
    uint32_t features;
    uint32_t slowMode, level;
    int32_t noArrayMode;
    int32_t spectralDb;  // 0: no spectral suppressor
  } cases[] = {
      {"both arrays offered", 0x1F, 0, 0, 0, 0},
      {"only the two-microphone array", 0x1B, 0, 0, 0, 0},
      {"only the three-microphone array", 0x1D, 0, 0, 0, 0},
      {"no array: slow mode 3, level 2", 0x19, 3, 2, 1, -18},
      {"no array: level 3", 0x09, 0, 3, 1, -28},
  };
  CVXTestPipeServer service(true);
  for (const auto& c : cases) {
    DeleteSettingsKey();
    CaptureApoRig& r = Make(c.features);
    if (c.slowMode != 0) r.fx->SetUInt32(PKEY_VXCapture_SlowMode, c.slowMode);
    if (c.level != 0) r.fx->SetUInt32(PKEY_VXCapture_StillvoxLevel, c.level);
    ASSERT_EQ(r.Initialize(), S_OK) << c.name;
    CVXVoiceEngine& engine = r.apo->Engine();
    EXPECT_EQ(engine.noArrayMode.load(), c.noArrayMode) << c.name;
    EXPECT_EQ(engine.slowMode.load(), static_cast<int32_t>(c.slowMode)) << c.name;
    EXPECT_EQ(engine.spectralMode.load(), c.spectralDb != 0 ? 1 : 0) << c.name;
    if (c.spectralDb != 0) {
      for (CVXSpectralSuppressor* sup : {engine.spectralMono, engine.spectralLeft, engine.spectralRight}) {
        ASSERT_NE(sup, nullptr) << c.name;
        EXPECT_EQ(sup->LevelDb(), c.spectralDb) << c.name;
      }
    } else {
      EXPECT_EQ(engine.spectralMono, nullptr) << c.name;
    }
  }
}

// Before the first Lock the effect has no format. A valid buffer yields 0 frames flagged invalid,
// and the output and the engine are untouched.
TEST_F(CaptureApoTest, ProcessBeforeTheFirstLockLeavesTheOutputEmpty) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  std::vector<float> in = Stereo(480, 0.3f);
  std::vector<float> out(in.size(), 7.0f);
  UINT32 flags = 99;
  EXPECT_EQ(r.ProcessInto(in, out, 2, BUFFER_VALID, &flags), 0u);
  EXPECT_EQ(flags, static_cast<UINT32>(BUFFER_INVALID));
  EXPECT_EQ(out, std::vector<float>(in.size(), 7.0f));
  EXPECT_EQ(r.apo->Engine().internalRate, 0) << "no engine call";
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  EXPECT_EQ(r.ProcessInto(in, out, 2, BUFFER_VALID, &flags), 480u) << "the lock gives the format";
  EXPECT_EQ(flags, static_cast<UINT32>(BUFFER_VALID));
}

// The pipe's single instance is held here, so the effect cannot serve the far end. Wavecalm then
// reads as off until a later report finds the pipe free.
TEST_F(CaptureApoTest, WavecalmReportWithoutAFarEndStaysOffAndALaterReportTriesAgain) {
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  HANDLE taken = CreateFarEndPipe();  // the single instance, held elsewhere
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 1, r.apo);
  EXPECT_FALSE(State().farEndRunning);
  EXPECT_EQ(State().wavecalm, 0) << "no echo cancellation is reported without its far end";
  CloseHandle(taken);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 1, r.apo);
  EXPECT_TRUE(State().farEndRunning) << "the next report starts it";
  EXPECT_EQ(State().wavecalm, 1);
}

// Only a processed format starts the far-end pipe. A Wavecalm report made while the format is
// copied through keeps the switch on but starts nothing, and the next processed Lock starts the
// thread.
TEST_F(CaptureApoTest, CopiedThroughFormatServesNoFarEnd) {
  StoreWavecalmOn();
  CVXTestPipeServer service(true);
  CaptureApoRig& r = Make(kAllFeatures);
  ASSERT_EQ(r.Initialize(), S_OK);
  ASSERT_EQ(State().wavecalm, 1);
  const struct {
    const char* name;
    UINT32 channels;
    float rate;
    bool serves;
  } cases[] = {{"six channels", 6, 48000.0f, false},
               {"48 kHz stereo", 2, 48000.0f, true},
               {"384 kHz", 2, 384000.0f, false},
               {"7999 Hz", 1, 7999.0f, false},
               {"16 kHz mono", 1, 16000.0f, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(r.Lock(c.channels, c.rate), S_OK) << c.name;
    EXPECT_EQ(State().farEndRunning, c.serves) << c.name;
    FarEndTestClient client;
    EXPECT_EQ(client.Open(300), c.serves) << c.name << ": the render side finds a pipe only for a processed format";
    ASSERT_EQ(r.Unlock(), S_OK);
  }
  ASSERT_EQ(r.Lock(6, 48000.0f), S_OK);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 0, r.apo);
  CVXAudioAPOLFX::OnSettingsChanged(CaptureChangeCode::Wavecalm, 1, r.apo);
  EXPECT_FALSE(State().farEndRunning) << "nor does a report while the format is copied through";
  EXPECT_EQ(State().wavecalm, 1) << "the switch waits for a format it can serve";
  ASSERT_EQ(r.Unlock(), S_OK);
  ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
  EXPECT_TRUE(State().farEndRunning);
}

// DistVoxFx on a capture stream of the audio-engine host: the switch goes
// on and off from the registry and from the FX property while the host
// streams in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "apo_module.h"
#include "apo_stream.h"
#include "audio_engine.h"
#include "audio_media_type.h"
#include "far_field_apo_lfx.h"
#include "far_field_test_support.h"
#include "memory_property_store.h"
#include "twin_streams.h"

namespace {

constexpr UINT32 kFrames = 480;
constexpr uint64_t kPeriods = 600;

// A quiet talker, the same for a period wherever it is computed.
float Sample(uint64_t period, UINT32 i) {
  const double n = static_cast<double>(period * kFrames + i / 2);
  return static_cast<float>(0.01 * std::sin(0.05 * n) * (i % 2 ? 0.8 : 1.0));
}

class FarFieldHost : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFfmKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot);
    WriteParams();
    SetFfm(1);
    ASSERT_EQ(m_module.Load(DistVoxFxDllPath()), S_OK);
  }
  void TearDown() override {
    m_stream.reset();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFfmKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot);
    CoUninitialize();
  }

  // A new effect with the property on, initialised and locked at 48 kHz stereo.
  void LockNewStream(std::unique_ptr<CVXApoStream>* stream) {
    IAudioProcessingObject* apo = nullptr;
    ASSERT_EQ(m_module.Create(CLSID_FarFieldAPOLFX, &apo), S_OK);
    *stream = std::make_unique<CVXApoStream>(apo, L"{0.0.1.00000000}.{far-field-microphone}");
    apo->Release();
    (*stream)->FxStore().SetUInt32(PKEY_FFM_EnableLFX, 1);
    ASSERT_EQ((*stream)->Initialize(), S_OK);
    const WAVEFORMATEXTENSIBLE requested = FloatWaveFormat(2, 48000);
    UNCOMPRESSEDAUDIOFORMAT in, out;
    ASSERT_EQ((*stream)->Negotiate(requested.Format, &in, &out), S_OK);
    ASSERT_EQ((*stream)->Lock(in, out, kFrames), S_OK);
  }

  CVXApoModule m_module;
  std::unique_ptr<CVXApoStream> m_stream;
};

TEST_F(FarFieldHost, FfmAndTheFxPropertySwitchTheEffectWhileTheHostStreams) {
  ASSERT_NO_FATAL_FAILURE(LockNewStream(&m_stream));

  // Per period: 1 when the output differs from the input, 0 when it is the
  // input, -1 before the period has run.
  std::vector<std::atomic<int>> processed(kPeriods);
  for (auto& p : processed) p = -1;
  CVXAudioEngine engine;
  engine.AddStream(
      m_stream.get(), kFrames,
      [](uint64_t period, float* samples, UINT32 frames) {
        for (UINT32 i = 0; i < frames * 2; ++i) samples[i] = Sample(period, i);
        return BUFFER_VALID;
      },
      [&](uint64_t period, const float* samples, UINT32 frames, APO_BUFFER_FLAGS flags) {
        bool same = flags == BUFFER_VALID && frames == kFrames;
        for (UINT32 i = 0; same && i < frames * 2; ++i) same = samples[i] == Sample(period, i);
        processed[period] = same ? 0 : 1;
      });
  std::thread runner([&] { engine.Run(kPeriods, true); });

  auto latest = [&] {
    const uint64_t run = engine.PeriodsRun();
    return run == 0 ? -1 : processed[run - 1].load();
  };
  auto waitFor = [&](int state, const std::function<void()>& change) {
    for (int i = 0; i < 100 && engine.PeriodsRun() < kPeriods; ++i) {
      change();
      for (int w = 0; w < 5; ++w) {
        if (latest() == state) return true;
        Sleep(10);
      }
    }
    return false;
  };

  // "FFM" 1 overrides the property at Initialize.
  while (engine.PeriodsRun() < 20) Sleep(5);
  EXPECT_EQ(latest(), 0);
  // The property's switches come first: the watch may still report the
  // registry's writes after they were seen, and each report applies "FFM" as
  // it then stands, which is the value the test last wrote.
  EXPECT_TRUE(waitFor(1, [&] { m_stream->SetFxUInt32(PKEY_FFM_EnableLFX, 1); })) << "property 1 turns it on";
  EXPECT_TRUE(waitFor(0, [&] { m_stream->SetFxUInt32(PKEY_FFM_EnableLFX, 0); })) << "property 0 turns it off";
  EXPECT_TRUE(waitFor(1, [] { WriteFfmAndProbe(2); })) << "FFM 2 turns it on";
  EXPECT_TRUE(waitFor(0, [] { WriteFfmAndProbe(0); })) << "FFM 0 turns it off";
  runner.join();

  // Off, on, off, on, off: each switch seen once, at a period boundary.
  int runs = 1;
  for (uint64_t p = 1; p < kPeriods; ++p) {
    ASSERT_NE(processed[p].load(), -1) << "period " << p << " did not run";
    if (processed[p] != processed[p - 1]) ++runs;
  }
  EXPECT_EQ(processed[0].load(), 0);
  EXPECT_EQ(runs, 5);
}

// The engine initialises a running effect again with another endpoint's store:
// refused, and the effect keeps following its own store, as the stream beside
// it that was left alone does.
TEST_F(FarFieldHost, InitializeWhileLockedIsRefusedAndTheEffectKeepsItsStore) {
  SetFfm(2);
  std::unique_ptr<CVXApoStream> streams[2];
  for (auto& s : streams) ASSERT_NO_FATAL_FAILURE(LockNewStream(&s));
  auto* other = vxcom::CreateObject<CVXMemoryPropertyStore>();
  other->SetUInt32(PKEY_FFM_EnableLFX, 1);
  constexpr uint64_t kRun = 100;
  std::vector<float> talker(2 * kFrames * kRun);
  for (uint64_t p = 0; p < kRun; ++p) {
    for (UINT32 i = 0; i < 2 * kFrames; ++i) talker[p * 2 * kFrames + i] = Sample(p, i) * 32768.0f;
  }
  HRESULT again = S_OK;
  const CVXTwinOutputs out = RunTwinStreams(*streams[0], *streams[1], kFrames, talker, 2, kRun, [&](uint64_t period) {
    if (period == 20) {
      APOInitSystemEffects init = {};
      init.APOInit.cbSize = sizeof init;
      init.APOInit.clsid = CLSID_FarFieldAPOLFX;
      init.pAPOSystemEffectsProperties = other;
      again = streams[1]->Apo()->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
    }
    if (period == 60) {
      for (auto& s : streams) s->SetFxUInt32(PKEY_FFM_EnableLFX, 0);
    }
  });
  other->Release();
  EXPECT_EQ(again, APOERR_APO_LOCKED);
  ASSERT_EQ(FirstDifference(out), talker.size());
  EXPECT_NE(out.second[10 * 2 * kFrames], talker[10 * 2 * kFrames]) << "on before the switch";
  EXPECT_NEAR(out.second.back(), talker.back(), 0.01f) << "off after it";
}

}  // namespace

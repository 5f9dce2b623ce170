// Every channel count, rate and switch combination on a few 10 ms buffers:
// nothing written past any buffer, never more out than in, finite output;
// and for each switch set and echo state, the stages that run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine_rig.h"
#include "manual_echo_threads.h"
#include "signals.h"
#include "spectral_suppressor_peer.h"
#include "subband_suppressor_peer.h"

namespace {

constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kBuffers = 4;
constexpr int kCanaryFloats = 16;
constexpr float kCanary = 12345.678f;

enum class EchoState { Off, Calibrating, Running };

struct Combo {
  vxscene::EngineFeatures features;
  EchoState echo;
  int slowMode;
  int noArrayMode;
  int spectralLevel;
};

std::string Describe(const Combo& c) {
  return std::string(c.features.stillvox ? "S" : "-") + (c.features.arrix2 ? "2" : "-") +
         (c.features.arrix3 ? "3" : "-") + (c.echo == EchoState::Off ? "-" : c.echo == EchoState::Running ? "W" : "c") +
         (c.slowMode != 0 ? " slow" : "") + (c.noArrayMode != 0 ? " no-array" : "") +
         (c.spectralLevel != 0 ? " spectral" : "");
}

// Each switch combination, the echo channels both calibrating and running,
// then every mode with everything on.
std::vector<Combo> Combos() {
  std::vector<Combo> combos;
  for (int bits = 0; bits < 8; ++bits) {
    const vxscene::EngineFeatures f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, false};
    for (EchoState echo : {EchoState::Off, EchoState::Calibrating, EchoState::Running}) {
      vxscene::EngineFeatures g = f;
      g.wavecalm = echo != EchoState::Off;
      combos.push_back(Combo{g, echo, 0, 0, 0});
    }
  }
  const vxscene::EngineFeatures all{true, true, true, true};
  const vxscene::EngineFeatures noBeam{true, false, false, true};
  for (const vxscene::EngineFeatures& f : {all, noBeam}) {
    combos.push_back(Combo{f, EchoState::Running, 1, 0, 0});
    combos.push_back(Combo{f, EchoState::Running, 0, 1, 0});
    combos.push_back(Combo{f, EchoState::Off, 0, 0, 2});
  }
  combos.push_back(Combo{vxscene::EngineFeatures{true, true, false, false}, EchoState::Off, 0, 0, 3});
  return combos;
}

// A buffer of `count` floats followed by canaries; Check verifies them.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<float>& x) : data(x) { data.resize(x.size() + kCanaryFloats, kCanary); }
  float* Get() { return data.data(); }
  bool CanariesIntact() const {
    for (size_t i = data.size() - kCanaryFloats; i < data.size(); ++i) {
      if (data[i] != kCanary) {
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<float> data;
};

class EngineMatrixTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EngineMatrixTest, TenMillisecondBuffersStayInBoundsAndFinite) {
  const auto [channels, rate] = GetParam();
  const int frames = rate / 100;
  for (const Combo& combo : Combos()) {
    SCOPED_TRACE(Describe(combo));
    vxscene::EngineRig rig(channels, rate, combo.features, std::min(channels, 2));
    rig.engine.slowMode = combo.slowMode;
    rig.engine.noArrayMode = combo.noArrayMode;
    if (combo.spectralLevel != 0) {
      rig.engine.SetSpectralLevel(combo.spectralLevel);
    }
    if (combo.echo == EchoState::Running) {
      rig.SkipCalibration();
    }
    for (int b = 0; b < kBuffers; ++b) {
      const int farCount = frames * std::min(channels, 2);
      GuardedBuffer farSignal(vxscene::Noise(farCount, 3000.0, static_cast<uint32_t>(100 + b)));
      const int farWritten = rig.engine.ProcessFarEnd(farSignal.Get(), farSignal.Get(), farCount);
      ASSERT_GE(farWritten, 0);
      ASSERT_LE(farWritten, farCount);
      ASSERT_TRUE(farSignal.CanariesIntact());

      const int count = frames * channels;
      GuardedBuffer in(vxscene::Noise(count, 3000.0, static_cast<uint32_t>(7 + b)));
      GuardedBuffer out(std::vector<float>(static_cast<size_t>(count), 0.0f));
      const int written = rig.engine.ProcessNearEnd(in.Get(), out.Get(), count);
      rig.RunEcho();
      ASSERT_GE(written, 0) << "buffer " << b;
      ASSERT_LE(written, count) << "buffer " << b;
      ASSERT_EQ(written % channels, 0) << "buffer " << b;
      ASSERT_TRUE(in.CanariesIntact()) << "buffer " << b;
      ASSERT_TRUE(out.CanariesIntact()) << "buffer " << b;
      for (int i = 0; i < written; ++i) {
        ASSERT_TRUE(std::isfinite(out.Get()[i])) << "buffer " << b << " sample " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineMatrixTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::ValuesIn(kRates)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "ch" +
                                  std::to_string(std::get<1>(info.param)) + "Hz";
                         });

// Which blocks a near-end stream went through, one letter each: L and R the
// echo channels, P the phase and A the adaptive beam former, m the subband
// and s the spectral mono suppressor, p and q the subband and spectral
// suppressors of a stereo pair (both channels).
std::string StagesRun(CVXVoiceEngine& e) {
  std::string run;
  const auto add = [&run](bool ran, char stage) {
    if (ran) {
      run += stage;
    }
  };
  add(e.EchoLeft() != nullptr && e.EchoLeft()->nearStarted.load() != 0, 'L');
  add(e.EchoRight() != nullptr && e.EchoRight()->nearStarted.load() != 0, 'R');
  add(e.phaseBeamformer->firstFrame == 0, 'P');
  add(e.adaptiveBeamformer->firstBlock == 0, 'A');
  add(SubbandSuppressorPeer::HasRun(*e.subbandMono), 'm');
  add(e.spectralMono != nullptr && SpectralSuppressorPeer::FrameCount(*e.spectralMono) > 1, 's');
  const bool left = SubbandSuppressorPeer::HasRun(*e.subbandLeft);
  const bool right = SubbandSuppressorPeer::HasRun(*e.subbandRight);
  add(left && right, 'p');
  add(left != right, '?');
  add(e.spectralLeft != nullptr && SpectralSuppressorPeer::FrameCount(*e.spectralLeft) > 1 &&
          SpectralSuppressorPeer::FrameCount(*e.spectralRight) > 1,
      'q');
  return run;
}

enum class Mode { Normal, Slow, NoArray, Spectral, NoArraySpectral };

struct StageCase {
  int channels;
  const char* switches;  // S Stillvox, 2 Arrix2, 3 Arrix3
  EchoState echo;
  Mode mode;
  const char* stages;  // as StagesRun spells them
};

// Noise suppression stops while the canceller runs (not while it
// calibrates); Arrix3 wins over Arrix2; the adaptive beam former suppresses
// by itself unless the spectral suppressors take over; a chunk whose echo
// was cancelled on channel 0 alone skips the beam formers; mono streams
// never beam form.
constexpr StageCase kStageCases[] = {
    {1, "S", EchoState::Off, Mode::Normal, "m"},
    {1, "S", EchoState::Off, Mode::Spectral, "s"},
    {1, "S", EchoState::Calibrating, Mode::Normal, "Lm"},
    {1, "S", EchoState::Running, Mode::Normal, "L"},
    {1, "S23", EchoState::Off, Mode::Normal, "m"},
    {1, "", EchoState::Running, Mode::Normal, "L"},
    {2, "", EchoState::Off, Mode::Normal, ""},
    {2, "S", EchoState::Off, Mode::Normal, "p"},
    {2, "S", EchoState::Off, Mode::Spectral, "q"},
    {2, "S", EchoState::Off, Mode::Slow, "m"},
    {2, "S", EchoState::Calibrating, Mode::Normal, "LRp"},
    {2, "S", EchoState::Running, Mode::Normal, "LR"},
    {2, "2", EchoState::Off, Mode::Normal, "A"},
    {2, "S2", EchoState::Off, Mode::Normal, "A"},
    {2, "S2", EchoState::Off, Mode::Spectral, "As"},
    {2, "S2", EchoState::Off, Mode::Slow, "A"},
    {2, "S2", EchoState::Running, Mode::Spectral, "LRA"},
    {2, "3", EchoState::Off, Mode::Normal, "P"},
    {2, "S3", EchoState::Off, Mode::Normal, "Pm"},
    {2, "S23", EchoState::Off, Mode::Normal, "Pm"},
    {2, "S23", EchoState::Off, Mode::Spectral, "Ps"},
    {2, "S23", EchoState::Calibrating, Mode::Normal, "LRPm"},
    {2, "S23", EchoState::Running, Mode::Normal, "LRP"},
    {2, "S23", EchoState::Calibrating, Mode::Slow, "Lm"},
    {2, "S23", EchoState::Running, Mode::Slow, "L"},
    {2, "S23", EchoState::Calibrating, Mode::NoArray, "Lm"},
    {2, "S", EchoState::Calibrating, Mode::NoArraySpectral, "Ls"},
};

TEST(EngineStageTest, EachSwitchSetAndEchoStateRunsItsStages) {
  constexpr int kRate = 48000;
  constexpr int kFrames = kRate / 100;
  for (const StageCase& c : kStageCases) {
    const bool noArray = c.mode == Mode::NoArray || c.mode == Mode::NoArraySpectral;
    const bool spectral = c.mode == Mode::Spectral || c.mode == Mode::NoArraySpectral;
    const vxscene::EngineFeatures features{std::strchr(c.switches, 'S') != nullptr,
                                           std::strchr(c.switches, '2') != nullptr,
                                           std::strchr(c.switches, '3') != nullptr, c.echo != EchoState::Off};
    const Combo combo{features, c.echo, c.mode == Mode::Slow ? 1 : 0, noArray ? 1 : 0, spectral ? 2 : 0};
    SCOPED_TRACE(std::to_string(c.channels) + "ch " + Describe(combo));
    vxscene::ManualEchoThreads threads;
    CVXVoiceEngine engine;
    engine.echoThreads = &threads;
    engine.slowMode = combo.slowMode;
    engine.noArrayMode = combo.noArrayMode;
    if (spectral) {
      engine.SetSpectralLevel(2);
    }
    vxscene::ConfigureEngine(engine, c.channels, kRate, features);
    if (features.wavecalm) {
      engine.CreateEchoChannels(1);
    }
    if (c.echo == EchoState::Running) {
      engine.EchoLeft()->calibrating = 0;
      engine.EchoRight()->calibrating = 0;
    }
    // One far-end call before the microphone starts: the far end is active,
    // but the channels pass the microphone through while they wait for it,
    // so every chunk is loud enough for the beam and noise stage.
    std::vector<float> far = vxscene::Noise(kFrames, 3000.0, 100);
    engine.ProcessFarEnd(far.data(), far.data(), kFrames);
    for (int b = 0; b < 10; ++b) {
      std::vector<float> mic = vxscene::Noise(kFrames * c.channels, 3000.0, static_cast<uint32_t>(7 + b));
      engine.ProcessNearEnd(mic.data(), mic.data(), kFrames * c.channels);
      vxscene::ManualEchoThreads::Drain(engine.EchoLeft());
      vxscene::ManualEchoThreads::Drain(engine.EchoRight());
    }
    EXPECT_EQ(StagesRun(engine), c.stages);
  }
}

}  // namespace

// Every channel count, rate and switch combination on a few 10 ms buffers:
// nothing written past any buffer, never more out than in, finite output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "engine_rig.h"
#include "signals.h"

namespace {

// frames = rate / 100 truncates for 11025 and 22050 Hz, giving 110 and 220 frames rather than
// exact 10 ms buffers.
constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kBuffers = 4;
// Sixteen floats past each buffer hold kCanary; any change to them means something was written
// beyond count.
constexpr int kCanaryFloats = 16;
constexpr float kCanary = 12345.678f;

// Off means no echo channels; Calibrating leaves the created channels calibrating; Running skips
// calibration before the first buffer.
enum class EchoState { Off, Calibrating, Running };

// slowMode and noArrayMode are copied into the engine, and spectralLevel is passed to
// SetSpectralLevel only when it is nonzero.
struct Combo {
  vxscene::EngineFeatures features;
  EchoState echo;
  int slowMode;
  int noArrayMode;
  int spectralLevel;
};

// Builds a compact trace label; for example, Stillvox and Arrix3 with running echo and slow mode
// gives "S-3W slow".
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
  // Bits 1, 2 and 4 select Stillvox, Arrix2 and Arrix3. Eight sets times three echo states give 24
  // combos.
  for (int bits = 0; bits < 8; ++bits) {
    const vxscene::EngineFeatures f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, false};
    for (EchoState echo : {EchoState::Off, EchoState::Calibrating, EchoState::Running}) {
      vxscene::EngineFeatures g = f;
      // Wavecalm follows the echo state, since echo channels are created only when it is on.
      g.wavecalm = echo != EchoState::Off;
      combos.push_back(Combo{g, echo, 0, 0, 0});
    }
  }
  const vxscene::EngineFeatures all{true, true, true, true};
  const vxscene::EngineFeatures noBeam{true, false, false, true};
  // Two feature sets times three modes add 6 combos, and the line below adds one more, for 31 in
  // all.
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
  // Copies x and then appends the canaries, so the first x.size() floats are the payload.
  explicit GuardedBuffer(const std::vector<float>& x) : data(x) { data.resize(x.size() + kCanaryFloats, kCanary); }
  float* Get() { return data.data(); }
  bool CanariesIntact() const {
    // Only the canary tail is compared; the payload may change freely.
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
  // For example, 48000 Hz gives 480 frames.
  const int frames = rate / 100;
  for (const Combo& combo : Combos()) {
    SCOPED_TRACE(Describe(combo));
    // The far end gets at most two channels, so the 3- and 4-channel formats play a stereo far
    // signal.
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
      // The far end runs in place, once per buffer and before the near end.
      const int farWritten = rig.engine.ProcessFarEnd(farSignal.Get(), farSignal.Get(), farCount);
      ASSERT_GE(farWritten, 0);
      ASSERT_LE(farWritten, farCount);
      ASSERT_TRUE(farSignal.CanariesIntact());

      const int count = frames * channels;
      // Near seeds 7 + b and far seeds 100 + b give every buffer its own noise on each end.
      GuardedBuffer in(vxscene::Noise(count, 3000.0, static_cast<uint32_t>(7 + b)));
      GuardedBuffer out(std::vector<float>(static_cast<size_t>(count), 0.0f));
      // in and out are separate buffers here, so the canaries of both are checked.
      const int written = rig.engine.ProcessNearEnd(in.Get(), out.Get(), count);
      rig.RunEcho();
      ASSERT_GE(written, 0) << "buffer " << b;
      ASSERT_LE(written, count) << "buffer " << b;
      // The output must be whole frames; with 3 channels, only 0, 3, 6 and so on samples are
      // allowed.
      ASSERT_EQ(written % channels, 0) << "buffer " << b;
      ASSERT_TRUE(in.CanariesIntact()) << "buffer " << b;
      ASSERT_TRUE(out.CanariesIntact()) << "buffer " << b;
      // Only the written samples are checked for being finite; the rest of out keeps its zeros.
      for (int i = 0; i < written; ++i) {
        ASSERT_TRUE(std::isfinite(out.Get()[i])) << "buffer " << b << " sample " << i;
      }
    }
  }
}

// Four channel counts by 11 rates give 44 instances.
INSTANTIATE_TEST_SUITE_P(Formats, EngineMatrixTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::ValuesIn(kRates)),
                         [](const auto& info) {
                           // Names each instance like "2ch48000Hz".
                           return std::to_string(std::get<0>(info.param)) + "ch" +
                                  std::to_string(std::get<1>(info.param)) + "Hz";
                         });

}  // namespace

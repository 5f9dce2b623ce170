/*
 * Inspects the per-bin state of CVXPhaseBeamformer after feeding scenes through
 * PhaseBeamformerRig. For identical channels it checks H, W and D. For a quiet-then-loud scene it
 * checks binCounts and the diverged flag, and for digital or subnormal silence it checks H, W,
 * gSmooth and levYs. Divergence depends on the microphone-to-noise quotients: quotients that fit
 * int32 and exceed 1000000 trip the guard, and those that convert to INT32_MIN fall into the top
 * category instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "mic_pair.h"
#include "phase_beamformer.h"
#include "phase_beamformer_fixture.h"
#include "signals.h"

namespace {

using vxtest::PhaseBeamformerRig;

constexpr int kBins = CVXPhaseBeamformer::kBins;

// One template serves Complex arrays, checking both parts, and float arrays; if constexpr keeps
// the Complex branch from being compiled for floats.
template <typename T>
bool AllFinite(const T* values, int count) {
  for (int i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<T, Complex>) {
      if (!std::isfinite(values[i].re) || !std::isfinite(values[i].im)) {
        return false;
      }
    } else if (!std::isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

TEST(PhaseBeamformerFrame, IdenticalChannelsLeaveTheWeightsAndTransferFunctionAlone) {
  PhaseBeamformerRig rig(8000);
  rig.Run(vxscene::MicPair(vxscene::Noise(4000, 3000.0, 51), 0.0));
  for (int k = 0; k < kBins; ++k) {
    // Exact equality: identical channels must leave H at exactly 1 + 0i and W and D at exactly
    // zero in every bin, not merely close.
    EXPECT_EQ(rig.bf.H[k].re, 1.0f) << k;
    EXPECT_EQ(rig.bf.H[k].im, 0.0f) << k;
    EXPECT_EQ(rig.bf.W[k].re, 0.0f) << k;
    EXPECT_EQ(rig.bf.W[k].im, 0.0f) << k;
    EXPECT_EQ(rig.bf.D[k].re, 0.0f) << k;
    EXPECT_EQ(rig.bf.D[k].im, 0.0f) << k;
  }
}

TEST(PhaseBeamformerFrame, NoiseAfterSilenceHasInfiniteQuotientsThatFallIntoTheTopCategory) {
  // The first frame is silence, so every microphone noise estimate is 0 in
  // the second: each quotient is infinite and converts to INT32_MIN, which
  // lists the bin in category 4 and does not trip the divergence guard.
  PhaseBeamformerRig rig(8000);
  // 256 silent frames fill the first frame and 32 noise frames complete the second, 288 frames in
  // all, which yield two hops of 32.
  std::vector<float> in = Concat({std::vector<float>(2 * 256, 0.0f),
                                  vxscene::MicPair(vxscene::Noise(32, 3000.0, 52), 0.0)});
  std::vector<float> out(288);
  ASSERT_EQ(rig.bf.Process(in.data(), static_cast<int>(in.size()), out.data(), 288), 64);
  // binCounts is indexed from zero, so index 3 is category 4, and the other three categories must
  // stay empty.
  EXPECT_EQ(rig.bf.binCounts[3], 127);
  EXPECT_EQ(rig.bf.binCounts[0] + rig.bf.binCounts[1] + rig.bf.binCounts[2], 0);
  EXPECT_EQ(rig.bf.diverged, 0);
}

struct BurstCase {
  double quietAmplitude;
  int diverged;
};

// Names the case in test output by its quiet amplitude.
void PrintTo(const BurstCase& c, std::ostream* os) { *os << "quiet " << c.quietAmplitude; }

class PhaseBeamformerBurst : public testing::TestWithParam<BurstCase> {};

// The guard trips when they exceed 1000000 but fit int32, and
// quotients of 2^31 and more convert to INT32_MIN like infinite ones.
TEST_P(PhaseBeamformerBurst, GuardTripsOnlyForQuotientsWithinInt32) {
  PhaseBeamformerRig rig(8000);
  rig.Run(vxscene::MicPair(vxtest::QuietThenLoud(GetParam().quietAmplitude), 0.0));
  EXPECT_EQ(rig.bf.diverged, GetParam().diverged);
}

// At 0.001 the quotients come near 20000 / 0.001 = 2e7, above 1000000 and below 2^31, so the guard
// trips. At 1e-9 they come near 2e13, beyond 2^31, so they convert to INT32_MIN and leave the
// guard alone.
INSTANTIATE_TEST_SUITE_P(QuietLevels, PhaseBeamformerBurst,
                         testing::Values(BurstCase{0.001, 1}, BurstCase{1e-9, 0}));

struct SilenceScene {
  std::string name;
  int rate;
  std::vector<float> lead;   // silence, or noise with silence in it
  std::vector<float> noise;  // what follows
};

void PrintTo(const SilenceScene& scene, std::ostream* os) { *os << scene.name; }

class PhaseBeamformerSilence : public testing::TestWithParam<SilenceScene> {};

// Digital silence reaches the beam former whenever one sample of a chunk
// passes the engine's activity gate.
TEST_P(PhaseBeamformerSilence, OutputStaysFiniteAndRecovers) {
  const SilenceScene& scene = GetParam();
  // Chunks are rate / 100 frames, 80 at 8000 Hz, and the judged tail is the last quarter second,
  // 2000 samples at 8000 Hz.
  const int chunk = scene.rate / 100;
  const int tail = scene.rate / 4;
  // A delay of 0 or 1 sample between the microphones gives frontal or side arrival.
  for (double delay : {0.0, 1.0}) {
    PhaseBeamformerRig rig(scene.rate);
    const std::vector<float> out = rig.Run(vxscene::MicPair(Concat({scene.lead, scene.noise}), delay), chunk);
    ASSERT_GT(static_cast<int>(out.size()), tail);
    EXPECT_TRUE(AllFinite(out.data(), static_cast<int>(out.size()))) << delay;
    EXPECT_TRUE(AllFinite(rig.bf.H, kBins)) << delay;
    EXPECT_TRUE(AllFinite(rig.bf.W, kBins)) << delay;
    EXPECT_TRUE(AllFinite(rig.bf.gSmooth, kBins)) << delay;
    EXPECT_TRUE(AllFinite(rig.bf.levYs, kBins)) << delay;
    EXPECT_EQ(rig.bf.diverged, 0) << delay;
  }

  // Noise from the front comes through again as it does without the lead.
  PhaseBeamformerRig rig(scene.rate);
  // fresh hears only the noise and sets the level that the tail after the lead must reach within 1
  // dB.
  PhaseBeamformerRig fresh(scene.rate);
  const std::vector<float> out = rig.Run(vxscene::MicPair(Concat({scene.lead, scene.noise}), 0.0), chunk);
  const std::vector<float> expected = fresh.Run(vxscene::MicPair(scene.noise, 0.0), chunk);
  const double level = vxscene::AcRms(out.data() + out.size() - tail, tail);
  const double expectedLevel = vxscene::AcRms(expected.data() + expected.size() - tail, tail);
  EXPECT_NEAR(vxscene::Db(level / expectedLevel), 0.0, 1.0);
}

std::vector<float> Silence(int samples) { return std::vector<float>(static_cast<size_t>(samples), 0.0f); }

// The subnormal scene uses an amplitude of 1e-40, below float's smallest normal value, so those
// lead samples are subnormal.
INSTANTIATE_TEST_SUITE_P(
    Scenes, PhaseBeamformerSilence,
    testing::Values(SilenceScene{"SilenceThenNoise", 8000, Silence(4000), vxscene::Noise(6000, 3000.0, 61)},
                    SilenceScene{"NoiseSilenceNoise", 8000, Concat({vxscene::Noise(3000, 3000.0, 62), Silence(4000)}),
                                 vxscene::Noise(6000, 3000.0, 63)},
                    SilenceScene{"NoiseSubnormalNoise", 8000,
                                 Concat({vxscene::Noise(3000, 3000.0, 64), vxscene::Noise(3000, 1e-40, 65)}),
                                 vxscene::Noise(6000, 3000.0, 66)},
                    SilenceScene{"SilenceThenNoiseAt48kHz", 48000, Silence(24000), vxscene::Noise(36000, 3000.0, 67)}),
    [](const testing::TestParamInfo<SilenceScene>& info) { return info.param.name; });

}  // namespace

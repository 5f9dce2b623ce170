/*
 * Tests the analysis–synthesis bank pair on both layouts, and the synthesis bank's noise tracker
 * on the narrow one. The parameterised tests build a fresh BankPair for each signal and check the
 * whole synthesized stream. The signals are an impulse at each offset within a hop and sines from
 * 0.01 to 0.49 of the rate, plus a direct push-then-synthesize check that the rings end up empty.
 * The tracker tests feed the narrow pair through Run. Suppression is switched on by setting it to
 * 1 and calling EnableSuppression, and off by setting it to 0.
 */
#include "synthesis_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bank_pair.h"
#include "signals.h"

namespace {

using vxtest::BankLayout;
using vxtest::BankPair;

class BankPairLayouts : public ::testing::TestWithParam<BankLayout> {};

INSTANTIATE_TEST_SUITE_P(Banks, BankPairLayouts, ::testing::Values(vxtest::kNarrowLayout, vxtest::kWideLayout),
                         [](const auto& info) { return info.param.bands == 16 ? "Narrow" : "Wide"; });

// The impulse comes out once, L samples later in the synthesized stream (the
// first D of which come from the analysis bank's initial zero hop). On a hop
// boundary the pair is exact to 1e-5; elsewhere in the hop the decimation
// leaves small echoes.
TEST_P(BankPairLayouts, ImpulseComesOutOnceAfterTheBankLength) {
  const BankLayout layout = GetParam();
  // L = 2 · halfLength: 128 for the narrow layout, 256 for the wide one.
  const int length = 2 * layout.halfLength;
  for (int position = 0; position < layout.hop; ++position) {
    std::vector<float> x(static_cast<size_t>(4 * length), 0.0f);
    x[static_cast<size_t>(position)] = 1.0f;
    BankPair pair(layout);
    const std::vector<float> y = pair.Run(x);
    // Run yields exactly one hop more than its input, because the initial zero hop comes out
    // first.
    ASSERT_EQ(y.size(), x.size() + static_cast<size_t>(layout.hop));
    // With the zero hop counted, an impulse at position p lands at p + L; for the narrow layout, p
    // = 3 gives sample 131.
    const size_t peak = static_cast<size_t>(position + length);
    const double echo = position == 0 ? 1e-5 : 0.006;
    EXPECT_NEAR(y[peak], position == 0 ? 0.986 : 0.984, 0.0005) << "impulse at " << position;
    for (size_t n = 0; n < y.size(); ++n) {
      if (n != peak) {
        ASSERT_LT(std::fabs(y[n]), echo) << "impulse at " << position << ", sample " << n;
      }
    }
  }
}

// Measured 0.974 to 0.994 in both layouts.
TEST_P(BankPairLayouts, SinesAcrossTheBandPassWithNearUnitGain) {
  const BankLayout layout = GetParam();
  const int length = 2 * layout.halfLength;
  const int count = 2048;
  for (int step = 1; step <= 49; ++step) {
    // The steps run from 0.01 to 0.49 cycles per sample at rate 1.0, always below the Nyquist
    // limit at 0.5.
    const double frequency = step / 100.0;
    // The input is count + 2L long, so after skipping 2L output samples, the count - L measured
    // samples still lie inside the tone.
    const std::vector<float> x = vxscene::Tone(frequency, 1.0, count + 2 * length, 1000.0);
    BankPair pair(layout);
    const std::vector<float> y = pair.Run(x);
    // Skip the delay and the start-up transient.
    const double gain = vxscene::ToneAmplitude(y.data() + 2 * length, count - length, frequency, 1.0) / 1000.0;
    EXPECT_GE(gain, 0.973) << "frequency " << frequency;
    EXPECT_LE(gain, 0.995) << "frequency " << frequency;
  }
}

TEST_P(BankPairLayouts, EveryWaitingHopIsSynthesizedAndTheRingsEmptied) {
  const BankLayout layout = GetParam();
  BankPair pair(layout);
  // Five hops of noise plus the initial zero hop make six waiting hops, and one Synthesize call
  // must take all of them.
  std::vector<float> x = vxscene::Noise(5 * layout.hop, 1000.0, 4);
  float* in = x.data();
  int count = static_cast<int>(x.size());
  pair.analysis.Push(&in, &count, 1);
  std::vector<float> out(static_cast<size_t>(260 * layout.hop));
  // Starts at -1 so that a call that never sets produced fails the check.
  int produced = -1;
  pair.synthesis.Synthesize(out.data(), &produced);
  EXPECT_EQ(produced, 6 * layout.hop);
  for (int k = 0; k < layout.bands; ++k) {
    EXPECT_EQ(pair.rings.Ring(k).Count(), 0) << "band " << k;
  }
  // Once the rings are empty, both banks must stand at the same frame index.
  EXPECT_EQ(pair.synthesis.FrameIndex(), pair.analysis.FrameIndex());

  // With nothing waiting, a second call produces nothing.
  pair.synthesis.Synthesize(out.data(), &produced);
  EXPECT_EQ(produced, 0);
}

// A tone at every band centre keeps each band's level steady.
TEST(SynthesisBank, StationaryInputSettlesEveryBandAtTheFloor) {
  const int hops = 3000;
  std::vector<float> x(static_cast<size_t>(8 * hops), 0.0f);
  for (int k = 0; k < 16; ++k) {
    // Band k gets a tone at (k + 0.25) / 16 cycles per sample, with its own level (300 up to 1050)
    // and its own phase.
    const std::vector<float> tone = vxscene::Tone((k + 0.25) / 16.0, 1.0, 8 * hops, 300.0 + 50.0 * k, 0.3 * k);
    for (size_t n = 0; n < x.size(); ++n) {
      x[n] += tone[n];
    }
  }
  BankPair pair(vxtest::kNarrowLayout);
  pair.synthesis.suppression = 1;
  pair.synthesis.EnableSuppression();
  const CVXBandNoiseTracker& tracker = pair.synthesis.Tracker();
  for (int hop = 0; hop < hops; ++hop) {
    // Each Run gets one 8-sample hop, the narrow layout's hop, so the gains are checked after
    // every hop.
    pair.Run(std::vector<float>(x.begin() + 8 * hop, x.begin() + 8 * (hop + 1)));
    // After the first 100 hops, every band's gain must equal 0.2f exactly on every later hop.
    for (int k = 0; k < 16 && hop > 100; ++k) {
      ASSERT_EQ(tracker.Gain(k), 0.2f) << "band " << k << ", hop " << hop;
    }
  }
}

TEST(SynthesisBank, SwitchingOffKeepsTheTrackerStateForLater) {
  BankPair pair(vxtest::kNarrowLayout);
  pair.synthesis.suppression = 1;
  pair.synthesis.EnableSuppression();
  pair.Run(vxscene::Noise(8 * 200, 2000.0, 2));
  // The hop count after 200 hops with the tracker on is the baseline for both checks below.
  const int hops = pair.synthesis.Tracker().HopCount();
  pair.synthesis.suppression = 0;
  pair.Run(vxscene::Noise(8 * 50, 2000.0, 3));
  // 50 hops with suppression at 0 must leave the count untouched.
  EXPECT_EQ(pair.synthesis.Tracker().HopCount(), hops);
  pair.synthesis.suppression = 1;
  pair.synthesis.EnableSuppression();
  pair.Run(vxscene::Noise(8 * 10, 2000.0, 4));
  // Ten 8-sample hops after switching back on must add exactly 10.
  EXPECT_EQ(pair.synthesis.Tracker().HopCount(), hops + 10);
}

}  // namespace

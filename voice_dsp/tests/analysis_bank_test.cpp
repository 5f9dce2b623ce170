/*
 * Tests the analysis bank, which cuts a sample stream into hops and writes one value per band per
 * hop into caller-owned rings, and its band noise tracker, which can weight those values. Init
 * puts a zero into every ring before any input arrives. Push then reads samples at a given stride,
 * holds a partial hop until it is complete, and advances the caller's pointer and count by what it
 * read. Intake stops while the first ring is full. The tracker follows each band's level and a
 * windowed minimum, and scales band values by a gain that never falls below 0.2.
 */
#include "analysis_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bank_pair.h"
#include "signals.h"
#include "test_signals.h"

namespace {

using vxtest::BandRings;
using vxtest::BankLayout;

class AnalysisLayouts : public ::testing::TestWithParam<BankLayout> {};

// Layouts are named by band count: 16 gives "Narrow", any other count gives "Wide".
INSTANTIATE_TEST_SUITE_P(Banks, AnalysisLayouts, ::testing::Values(vxtest::kNarrowLayout, vxtest::kWideLayout),
                         [](const auto& info) { return info.param.bands == 16 ? "Narrow" : "Wide"; });

TEST_P(AnalysisLayouts, InitPutsOneZeroIntoEveryRing) {
  const BankLayout layout = GetParam();
  BandRings rings(layout.bands);
  CVXAnalysisBank bank;
  // A last argument of 0 leaves the noise tracker off; the tracker test passes 1.
  bank.Init(layout.bands, layout.hop, layout.halfLength, rings.Rings(), 0);
  EXPECT_EQ(bank.FrameIndex(), 1);
  for (int k = 0; k < layout.bands; ++k) {
    ASSERT_EQ(rings.Ring(k).Count(), 1) << "band " << k;
    float v = -1.0f;
    rings.Ring(k).Pop(v);
    EXPECT_EQ(v, 0.0f);
  }
}

// A sine at (k + 1/4) x rate / M becomes a sine of amplitude 4 at a quarter of
// the band rate in band k alone.
TEST_P(AnalysisLayouts, SineAtABandCentreGivesAmplitudeFourInThatBand) {
  const BankLayout layout = GetParam();
  for (int k : {0, 3, layout.bands / 2, layout.bands - 1}) {
    const double frequency = (k + 0.25) / layout.bands;
    const std::vector<float> x = vxscene::Tone(frequency, 1.0, 200 * layout.hop, 1.0);
    const auto bands = vxtest::AnalyzeBands(layout, x);
    // Past the prototype's transient.
    const int skip = 2 * layout.halfLength / layout.hop + 1;
    for (int b = 0; b < layout.bands; ++b) {
      const std::vector<float>& s = bands[static_cast<size_t>(b)];
      const int n = static_cast<int>(s.size()) - skip;
      ASSERT_GT(n, 100);
      const double amplitude = vxscene::ToneAmplitude(s.data() + skip, n, 0.25, 1.0);
      if (b == k) {
        EXPECT_NEAR(amplitude, 4.0, 0.01) << "band " << b;
      } else {
        EXPECT_LT(amplitude, 0.04) << "band " << b << " for a tone in band " << k;
      }
    }
  }
}

// Partial hops wait in the bank: any split of the input gives the band values
// of one whole call.
TEST_P(AnalysisLayouts, ChunkedInputGivesTheSameBandsAsOneCall) {
  const BankLayout layout = GetParam();
  // The input is 40 whole hops plus 3 extra samples, so the last hop is still incomplete when the
  // input ends.
  const std::vector<float> x = vxscene::Noise(40 * layout.hop + 3, 3000.0, 11);
  const auto whole = vxtest::AnalyzeBands(layout, x);

  BandRings rings(layout.bands);
  CVXAnalysisBank bank;
  bank.Init(layout.bands, layout.hop, layout.halfLength, rings.Rings(), 0);
  std::vector<std::vector<float>> split;
  std::vector<float> samples = x;
  float* in = samples.data();
  for (int chunk : vxtest::RandomSplit(static_cast<int>(x.size()), layout.hop + 5, 1, 5)) {
    float* const before = in;
    int count = chunk;
    // With a stride of 1 the samples are contiguous. The test expects every chunk to be read in
    // full, with the pointer and count moved by the same amount.
    bank.Push(&in, &count, 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(in - before, chunk);
    rings.DrainInto(split);
  }
  // Pending is the number of samples still missing from the next hop. Three samples held means hop
  // - 3 are missing, and 7 of 8 samples in the test below leaves 1.
  EXPECT_EQ(bank.Pending(), layout.hop - 3);
  EXPECT_EQ(split, whole);
}

TEST(AnalysisBank, FewerThanAHopOfSamplesRunsNoHop) {
  BandRings rings(16);
  CVXAnalysisBank bank;
  bank.Init(16, 8, 64, rings.Rings(), 0);
  std::vector<float> x(7, 100.0f);
  float* in = x.data();
  int count = 7;
  EXPECT_EQ(bank.Push(&in, &count, 1), 1);  // the initial value is still waiting
  EXPECT_EQ(rings.Ring(0).Count(), 1);
  EXPECT_EQ(bank.Pending(), 1);
  EXPECT_EQ(count, 0);
}

TEST(AnalysisBank, StepTwoTakesEveryOtherFloat) {
  const std::vector<float> mono = vxscene::Noise(160, 2000.0, 3);
  // One spare frame, so that the advanced pointer stays inside the buffer.
  std::vector<float> interleaved(2 * mono.size() + 2, 30000.0f);
  vxscene::PutChannel(mono, 2, 1, interleaved);

  BandRings rings(16);
  CVXAnalysisBank bank;
  bank.Init(16, 8, 64, rings.Rings(), 0);
  float* in = interleaved.data() + 1;
  // Starting at offset 1, 319 floats remain, but 160 samples at stride 2 span 320 floats. Count
  // therefore ends at -1 and the pointer lands on the spare frame.
  int count = 2 * static_cast<int>(mono.size()) - 1;
  bank.Push(&in, &count, 2);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(in - interleaved.data(), 1 + 2 * static_cast<int>(mono.size()));
  std::vector<std::vector<float>> bands;
  rings.DrainInto(bands);
  EXPECT_EQ(bands, vxtest::AnalyzeBands(vxtest::kNarrowLayout, mono));
}

TEST(AnalysisBank, FullFirstRingStopsIntakeUntilItIsRead) {
  BandRings rings(16, 2);  // six slots, one taken by the initial hop
  CVXAnalysisBank bank;
  bank.Init(16, 8, 64, rings.Rings(), 0);
  std::vector<float> x(100, 1.0f);
  float* in = x.data();
  int count = 100;
  // The initial zero takes one of the six slots, so five hops (40 samples) fit before ring 0 is
  // full, leaving 60 unread.
  EXPECT_EQ(bank.Push(&in, &count, 1), 1);
  EXPECT_EQ(rings.Ring(0).Count(), 6);
  EXPECT_EQ(count, 100 - 5 * 8);
  EXPECT_EQ(in, x.data() + 5 * 8);

  std::vector<std::vector<float>> drained;
  rings.DrainInto(drained);
  // After the drain frees all six slots, six more hops are read, 11 in all (88 samples), and ring
  // 0 is full again.
  bank.Push(&in, &count, 1);
  EXPECT_EQ(count, 100 - 11 * 8);
  EXPECT_EQ(rings.Ring(0).Count(), 6);
}

TEST(AnalysisBank, TrackerSwitchedOnAtInitWeightsTheBandValues) {
  const std::vector<float> x = vxscene::Noise(80 * 8, 5000.0, 9);
  const auto plain = vxtest::AnalyzeBands(vxtest::kNarrowLayout, x);

  BandRings rings(16);
  CVXAnalysisBank bank;
  bank.Init(16, 8, 64, rings.Rings(), 1);
  ASSERT_TRUE(bank.Tracker().Enabled());
  std::vector<float> samples = x;
  float* in = samples.data();
  int count = static_cast<int>(samples.size());
  bank.Push(&in, &count, 1);
  std::vector<std::vector<float>> tracked;
  rings.DrainInto(tracked);
  // During the first windows the gain sits at its floor.
  for (int k = 0; k < 16; ++k) {
    for (size_t i = 0; i < plain[static_cast<size_t>(k)].size(); ++i) {
      // The gain is still at its 0.2 floor here, so every tracked value is exactly the plain value
      // times 0.2.
      EXPECT_EQ(tracked[static_cast<size_t>(k)][i], plain[static_cast<size_t>(k)][i] * 0.2f);
    }
  }
}

// ---- Band noise tracker ------------------------------------------------------

TEST(BandNoiseTracker, WindowRestartsAfter126And251And501ThenEvery1001Calls) {
  CVXBandNoiseTracker tracker;
  tracker.Enable(1);
  std::vector<int> restarts;
  // Restarts at 126, 377, 878 and then every 1001 calls show the window growing from 125 to 250,
  // to 500, then to 1000. Each window lasts one call longer than its length, because HopCount
  // wraps to 0.
  for (int call = 1; call <= 126 + 251 + 501 + 2 * 1001; ++call) {
    tracker.Apply(100.0f, 0);
    if (tracker.HopCount() == 0) {
      restarts.push_back(call);
    }
  }
  EXPECT_EQ(restarts, (std::vector<int>{126, 377, 878, 1879, 2880}));
  EXPECT_EQ(tracker.Window(), 1000);
}

TEST(BandNoiseTracker, SteadyLevelSitsAtTheGainFloor) {
  CVXBandNoiseTracker tracker;
  tracker.Enable(2);
  for (int call = 1; call <= 3000; ++call) {
    for (int k = 0; k < 2; ++k) {
      // The sign survives: -900 comes out as -180.
      EXPECT_EQ(tracker.Apply(k == 0 ? 400.0f : -900.0f, k), (k == 0 ? 400.0f : -900.0f) * 0.2f);
      if (call <= 376) {
        // During the first two windows, up to call 376, the noise estimate stays at 0.99 of the
        // level.
        ASSERT_NEAR(tracker.Noise(k) / tracker.Level(k), 0.99, 1e-4) << "call " << call;
      }
    }
  }
  EXPECT_NEAR(tracker.Noise(1) / tracker.Level(1), 1.0, 0.01);
}

TEST(BandNoiseTracker, RiseAboveTwiceTheMinimumFreezesNoiseAndOpensTheGain) {
  CVXBandNoiseTracker tracker;
  tracker.Enable(1);
  for (int call = 0; call < 2000; ++call) {
    tracker.Apply(100.0f, 0);
  }
  // The level climbs towards 1000; once it passes twice the minimum (100)
  // the estimate holds, and once it reaches twice the noise the gain follows.
  float frozen = -1.0f;
  bool opened = false;
  for (int call = 0; call < 200; ++call) {
    tracker.Apply(1000.0f, 0);
    const float a = tracker.Level(0);
    // The extra 0.5 is slack above twice the settled minimum of 100.
    if (a > 2.0f * 100.5f) {
      if (frozen < 0.0f) {
        frozen = tracker.Noise(0);
      }
      ASSERT_EQ(tracker.Noise(0), frozen);
    }
    const float noise = tracker.Noise(0);
    if (a >= 2.0f * noise) {
      // Once open, the gain is (level - noise) / level. For example, a level of 1000 over noise of
      // 100 gives 0.9, which clears the 0.85 checked below.
      ASSERT_EQ(tracker.Gain(0), (a - noise) / a);
      opened = true;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_GT(tracker.Gain(0), 0.85f);
}

TEST(BandNoiseTracker, DigitalSilenceGivesTheFloorNotANaN) {
  CVXBandNoiseTracker tracker;
  tracker.Enable(1);
  for (int call = 0; call < 1500; ++call) {
    // Zero input gives zero output and leaves the gain at its floor, not 0/0.
    EXPECT_EQ(tracker.Apply(0.0f, 0), 0.0f);
  }
  EXPECT_EQ(tracker.Gain(0), 0.2f);
}

TEST(BandNoiseTracker, EnableKeepsTheStateOfAnEnabledTracker) {
  CVXBandNoiseTracker tracker;
  tracker.Enable(1);
  for (int call = 0; call < 200; ++call) {
    tracker.Apply(50.0f, 0);
  }
  const float level = tracker.Level(0);
  tracker.Enable(1);
  EXPECT_EQ(tracker.Level(0), level);
  // Calling Enable again keeps the state, including the window, which is 250 after the restart at
  // call 126.
  EXPECT_EQ(tracker.Window(), 250);
}

}  // namespace

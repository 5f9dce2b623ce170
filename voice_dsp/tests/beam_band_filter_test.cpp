#include "beam_band_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "signals.h"

namespace {

// A band filter between rings of its own, fed (s, d) pairs in blocks.
struct BandRig {
  BandRig(int band, int bands) { f.Setup(&sum, &diff, &out, band, bands); }

  // Every output for the pairs, fed `block` pairs at a time.
  std::vector<float> Run(const std::vector<float>& s, const std::vector<float>& d, size_t block = 64) {
    std::vector<float> y;
    for (size_t at = 0; at < s.size(); at += block) {
      for (size_t i = at; i < std::min(s.size(), at + block); ++i) {
        sum.Push(s[i]);
        diff.Push(d[i]);
      }
      f.Process();
      float v = 0.0f;
      while (out.Pop(v)) {
        y.push_back(v);
      }
    }
    return y;
  }
  std::vector<float> Run(float s, float d) { return Run(std::vector<float>{s}, std::vector<float>{d}); }

  std::vector<float> Coefficients() const { return {f.coefficients.base, f.coefficients.base + f.taps}; }
  std::vector<float> Update() const { return {f.update.base, f.update.base + f.taps}; }

  CVXRingBuffer sum{256};
  CVXRingBuffer diff{256};
  CVXRingBuffer out{256};
  CVXBeamBandFilter f;
};

std::vector<float> Zeros(size_t n) { return std::vector<float>(n, 0.0f); }

bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

struct LayoutCase {
  int bands;
  int band;
  int taps;
  float ratio;
};

TEST(BeamBandFilter, TapsAndRatioFollowTheBand) {
  const LayoutCase cases[] = {
      {16, 1, 200, 1.0f}, {16, 2, 200, 0.75f}, {16, 3, 160, 0.5f},  {16, 4, 160, 1.0f},  {16, 5, 80, 1.0f},
      {16, 7, 40, 1.0f},  {16, 10, 40, 1.0f},  {16, 12, 80, 1.0f},  {16, 13, 160, 1.0f}, {16, 14, 160, 0.5f},
      {16, 15, 200, 0.5f}, {16, 16, 200, 1.0f}, {32, 1, 100, 1.0f}, {32, 2, 100, 0.75f}, {32, 3, 100, 0.5f},
      {32, 5, 80, 1.0f},  {32, 9, 40, 1.0f},   {32, 13, 20, 1.0f},  {32, 20, 20, 1.0f},  {32, 21, 40, 1.0f},
      {32, 28, 80, 1.0f}, {32, 29, 100, 1.0f}, {32, 30, 100, 0.5f}, {32, 31, 100, 0.5f}, {32, 32, 100, 1.0f},
  };
  for (const LayoutCase& c : cases) {
    BandRig rig(c.band, c.bands);
    EXPECT_EQ(rig.f.taps, c.taps) << c.band << " of " << c.bands;
    EXPECT_EQ(rig.f.ratio, c.ratio) << c.band << " of " << c.bands;
    EXPECT_EQ(rig.f.step, 0.0225f / static_cast<float>(c.taps) * 2.0f);
    EXPECT_EQ(rig.f.delayLine.count, c.taps);
  }
}

TEST(BeamBandFilter, PrimingPassesTheFirstTwoHundredFiveSums) {
  const std::vector<float> s = vxscene::Noise(400, 3000.0, 1);
  const std::vector<float> d = vxscene::Noise(400, 3000.0, 2);
  BandRig rig(5, 16);
  std::vector<float> y = rig.Run(std::vector<float>(s.begin(), s.begin() + 204), std::vector<float>(d.begin(), d.begin() + 204));
  EXPECT_EQ(rig.f.priming, 1);
  ASSERT_EQ(y.size(), 204u);

  const std::vector<float> rest = rig.Run(std::vector<float>(s.begin() + 204, s.end()), std::vector<float>(d.begin() + 204, d.end()));
  EXPECT_EQ(rig.f.priming, 0);
  y.insert(y.end(), rest.begin(), rest.end());
  ASSERT_EQ(y.size(), s.size());
  for (size_t n = 0; n < 205; ++n) {
    ASSERT_EQ(y[n], s[n]) << n;
  }
}

struct PrimeLevels {
  double sAmplitude;
  double dAmplitude;
  bool errorRaised;
  bool diffDefaulted;
};

// The primed levels are mean magnitudes; a quiet sum gives 1, a silent
// difference gives 1.
TEST(BeamBandFilter, PrimingSetsTheLevelsFromTheMeanMagnitudes) {
  for (const PrimeLevels& c : {PrimeLevels{3000.0, 1000.0, false, false}, PrimeLevels{0.5, 0.0, true, true}}) {
    const std::vector<float> s = vxscene::Noise(205, c.sAmplitude, 3);
    const std::vector<float> d = c.dAmplitude > 0.0 ? vxscene::Noise(205, c.dAmplitude, 4) : Zeros(205);
    BandRig rig(8, 16);
    // Prime() sees the pairs in chunks of different sizes.
    rig.Run(s, d, 37);
    float sumTotal = 0.0f;
    float diffTotal = 0.0f;
    for (size_t n = 0; n < 205; ++n) {
      sumTotal += std::fabs(s[n]);
      diffTotal += std::fabs(d[n]);
    }
    const float errorLevel = c.errorRaised ? 1.0f : sumTotal / 205.0f;
    const float diffLevel = c.diffDefaulted ? 1.0f : diffTotal / 205.0f;
    // One filtered pair (the 205th) has already moved errorLevel on.
    EXPECT_EQ(rig.f.errorLevel, 0.9f * errorLevel + (1.0f - 0.9f) * std::fabs(s[204])) << c.sAmplitude;
    if (rig.f.noiseOnly == 0) {
      EXPECT_EQ(rig.f.sumLevel, errorLevel);
      EXPECT_EQ(rig.f.diffLevel, diffLevel);
    }
  }
}

TEST(BeamBandFilter, SilentDifferencePassesTheSumAndNeverAdapts) {
  const std::vector<float> s = vxscene::Noise(3000, 3000.0, 5);
  for (const auto& [band, bands] : {std::pair{3, 16}, std::pair{16, 32}}) {
    BandRig rig(band, bands);
    EXPECT_EQ(rig.Run(s, Zeros(s.size())), s);
    EXPECT_EQ(rig.Coefficients(), Zeros(static_cast<size_t>(rig.f.taps)));
  }
}

// A band whose sum is a filtered copy of the difference (the side noise
// case): the filter learns the relation and the output falls well below the
// sum. Measured: -14.7 dB.
TEST(BeamBandFilter, LearnsASumPredictedByTheDifference) {
  constexpr size_t kPairs = 20000;
  const std::vector<float> d = vxscene::Noise(kPairs, 3000.0, 6);
  std::vector<float> s(kPairs, 0.0f);
  for (size_t n = 2; n < kPairs; ++n) {
    s[n] = 0.4f * d[n] - 0.25f * d[n - 1] + 0.1f * d[n - 2];
  }
  BandRig rig(8, 16);
  const std::vector<float> y = rig.Run(s, d);
  ASSERT_EQ(y.size(), kPairs);
  const int tail = 4000;
  const double change = vxscene::Db(vxscene::Rms(y.data() + kPairs - tail, tail) / vxscene::Rms(s.data() + kPairs - tail, tail));
  std::printf("sum predicted by the difference: output %.1f dB against the sum\n", change);
  EXPECT_LT(change, -12.0);
}

// Coefficients move on every second noise-only pair; a pair that is not
// noise-only throws away the half-built update but keeps the pairing.
TEST(BeamBandFilter, AdaptsInPairsOfNoiseOnlySamples) {
  BandRig rig(8, 16);
  const std::vector<float> d = vxscene::Noise(2000, 3000.0, 7);
  const std::vector<float> s = vxscene::Noise(2000, 300.0, 8);
  rig.Run(std::vector<float>(s.begin(), s.begin() + 1000), std::vector<float>(d.begin(), d.begin() + 1000));
  ASSERT_EQ(rig.f.priming, 0);

  int noiseOnly = 0;
  for (size_t n = 1000; n < 1100; ++n) {
    const std::vector<float> before = rig.Coefficients();
    const int half = rig.f.updateHalf;
    rig.Run(s[n], d[n]);
    if (rig.f.noiseOnly == 0) {
      continue;
    }
    ++noiseOnly;
    EXPECT_NE(rig.f.updateHalf, half);
    if (rig.f.updateHalf == 1) {
      EXPECT_EQ(rig.Coefficients(), before) << n;
    } else {
      EXPECT_NE(rig.Coefficients(), before) << n;
    }
  }
  ASSERT_GT(noiseOnly, 50);

  // Half a pair, then a loud frontal sample.
  size_t n = 1100;
  while (rig.f.updateHalf == 0 || rig.f.noiseOnly == 0) {
    rig.Run(s[n], d[n]);
    ++n;
  }
  ASSERT_NE(rig.Update(), Zeros(static_cast<size_t>(rig.f.taps)));
  const std::vector<float> before = rig.Coefficients();
  rig.Run(30000.0f, d[n]);
  EXPECT_EQ(rig.f.noiseOnly, 0);
  EXPECT_EQ(rig.Update(), Zeros(static_cast<size_t>(rig.f.taps)));
  EXPECT_EQ(rig.f.updateHalf, 1);
  EXPECT_EQ(rig.f.updateCleared, 1);
  EXPECT_EQ(rig.Coefficients(), before);
}

TEST(BeamBandFilter, FirstTenDecisionsTakeTheLevelsAsFloors) {
  BandRig rig(4, 16);
  const std::vector<float> s = vxscene::Noise(12, 3000.0, 9);
  for (size_t n = 0; n < 10; ++n) {
    rig.Run(s[n], 0.5f * s[n]);
    ASSERT_EQ(rig.f.floor[0], rig.f.level[0]) << n;
    ASSERT_EQ(rig.f.floor[1], rig.f.level[1]) << n;
  }
}

// The tracker window: hopCount runs 1 .. 1000, then 0, and on that sample
// the older minimum takes over the current one.
TEST(BeamBandFilter, TrackerWindowWrapsAfterAThousandSamples) {
  BandRig rig(4, 16);
  float level = 0.0f;
  float floorOut = 0.0f;
  for (int n = 1; n <= 1000; ++n) {
    // A level that falls and then rises, so the two minima differ.
    rig.f.TrackLevel(n < 500 ? 3000.0f - 5.0f * static_cast<float>(n) : 10.0f * static_cast<float>(n), 0, &level, &floorOut);
    ASSERT_EQ(rig.f.hopCount, n);
  }
  const float current = rig.f.minCurrent[0];
  rig.f.TrackLevel(9000.0f, 0, &level, &floorOut);
  EXPECT_EQ(rig.f.hopCount, 0);
  EXPECT_EQ(rig.f.minOlder[0], current);
  EXPECT_EQ(rig.f.minCurrent[0], rig.f.level[0]);
}

TEST(BeamBandFilter, RestartPrimesAgainAndKeepsTheTracker) {
  BandRig rig(8, 16);
  const std::vector<float> d = vxscene::Noise(3000, 3000.0, 10);
  const std::vector<float> s = vxscene::Noise(3000, 300.0, 11);
  rig.Run(s, d);
  ASSERT_NE(rig.Coefficients(), Zeros(static_cast<size_t>(rig.f.taps)));
  const float level = rig.f.level[1];
  const int hopCount = rig.f.hopCount;

  rig.f.Restart();
  EXPECT_EQ(rig.f.priming, 1);
  EXPECT_EQ(rig.f.primed, 0);
  EXPECT_EQ(rig.f.decisions, 0);
  EXPECT_EQ(rig.Coefficients(), Zeros(static_cast<size_t>(rig.f.taps)));
  EXPECT_EQ(rig.f.level[1], level);
  EXPECT_EQ(rig.f.hopCount, hopCount);
  const std::vector<float> again(s.begin(), s.begin() + 205);
  EXPECT_EQ(rig.Run(again, std::vector<float>(d.begin(), d.begin() + 205)), again);
}

// Noise, then digital silence long enough for every level to decay to
// nothing, then noise again. On the bands whose threshold is 0.5 the tracker
// judges the silence noise-only, where the scale of the step is infinite:
// the filter must hold still there, not turn NaN.
TEST(BeamBandFilter, SilenceBetweenNoiseLeavesEverythingFinite) {
  for (const auto& [band, bands] : {std::pair{3, 16}, std::pair{15, 16}, std::pair{31, 32}, std::pair{8, 16}}) {
    BandRig rig(band, bands);
    const std::vector<float> d = vxscene::Noise(2000, 3000.0, 12);
    const std::vector<float> s = vxscene::Noise(2000, 1000.0, 13);
    std::vector<float> y = rig.Run(s, d);
    const std::vector<float> quiet = rig.Run(Zeros(3000), Zeros(3000));
    EXPECT_EQ(rig.f.stepScale, 0.0f) << band;
    const std::vector<float> after = rig.Run(s, d);
    EXPECT_TRUE(AllFinite(y) && AllFinite(quiet) && AllFinite(after)) << band;
    EXPECT_TRUE(AllFinite(rig.Coefficients())) << band;
    EXPECT_GT(vxscene::Rms(after.data(), static_cast<int>(after.size())), 100.0) << band;
  }
}

}  // namespace

/*
 * Tests the per-band echo filter through a rig that owns all six of its rings, pushes band samples
 * and far-end activity flags, calls Process and drains the error, talk flag and gain target rings.
 * The tests cover the tap count and step for each band position, and the 205-sample priming that
 * sets the levels. They also cover the sign-error updates applied on every second active sample,
 * convergence on a known echo, the gain floor, and the per-sample flag and target formulas. The
 * last test checks that a long silent reference keeps every value finite.
 */
#include "echo_band_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "signals.h"

namespace {

// The number of samples Prime gathers. The first 204 outputs pass the microphone through, and the
// 205th is the first to go through the filter.
constexpr int kPrime = 205;

// A band filter over rings of its own: band samples and flags go in, the
// error, double-talk flag and gain target of every sample come out.
class BandFilterRig {
 public:
  // Rings of 600 floats leave room for a full 500-sample chunk plus what Process leaves behind.
  explicit BandFilterRig(int band = 1, int bands = 16)
      : mic(600), ref(600), error(600), target(600), filter(band, bands, Wiring()) {}

  // Feeds the samples in chunks of at most `chunk`, processing after each.
  void Feed(const std::vector<float>& d, const std::vector<float>& x, const std::vector<int16_t>& flags,
            size_t chunk = 500) {
    for (size_t at = 0; at < d.size(); at += chunk) {
      for (size_t i = at; i < d.size() && i < at + chunk; ++i) {
        mic.Push(d[i]);
        ref.Push(x[i]);
        activity.Push(flags[i]);
      }
      filter.Process();
      Drain();
    }
  }
  void FeedOne(float d, float x, int16_t flag) {
    Feed(std::vector<float>{d}, std::vector<float>{x}, std::vector<int16_t>{flag});
  }

  std::vector<float> errors;
  std::vector<int16_t> talkFlags;
  std::vector<float> targets;

  CVXRingBuffer mic;
  CVXRingBuffer ref;
  CVXShortRing activity;
  CVXRingBuffer error;
  CVXShortRing talkFlag;
  CVXRingBuffer target;
  // The filter is declared after every ring, so the rings exist by the time its initializer calls
  // Wiring. Moving this member up would hand the filter rings that are not yet constructed.
  CVXEchoBandFilter filter;

 private:
  // The two short rings are sized here rather than in the initializer list because they have no
  // sized constructor in use.
  EchoBandRings Wiring() {
    activity.Init(517);
    talkFlag.Init(517);
    return EchoBandRings{&mic, &ref, &activity, &error, &talkFlag, &target};
  }
  // Drains all three output rings after each Process, so the vectors stay index-aligned with the
  // input samples.
  void Drain() {
    float v = 0.0f;
    while (error.Pop(v)) {
      errors.push_back(v);
    }
    int16_t f = 0;
    while (talkFlag.Pop(f)) {
      talkFlags.push_back(f);
    }
    while (target.Pop(v)) {
      targets.push_back(v);
    }
  }
};

std::vector<int16_t> Flags(size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

std::vector<float> Coefficients(const CVXEchoBandFilter& f) {
  return std::vector<float>(f.coefficients.base, f.coefficients.base + f.taps);
}

struct TapsCase {
  int band;
  int bands;
  int taps;
};

void PrintTo(const TapsCase& c, std::ostream* os) { *os << "band " << c.band << " of " << c.bands; }

class EchoBandFilterTapsTest : public ::testing::TestWithParam<TapsCase> {};

TEST_P(EchoBandFilterTapsTest, LengthAndStepFollowTheBand) {
  const TapsCase c = GetParam();
  BandFilterRig rig(c.band, c.bands);
  EXPECT_EQ(rig.filter.taps, c.taps);
  EXPECT_EQ(rig.filter.coefficients.count, c.taps);
  // The expected step is built in float from the float just above 0.0045, so equality holds bit
  // for bit. For 200 taps it is about 4.5e-5.
  EXPECT_EQ(rig.filter.step, 2.0f * (std::nextafter(0.0045f, 1.0f) / static_cast<float>(c.taps)));
}

// Within each listed layout, band b and band bands+1-b share a length: 200, 160, 80 and 40 taps
// for 16 bands, and 100, 80, 40 and 20 for 32.
INSTANTIATE_TEST_SUITE_P(Layouts, EchoBandFilterTapsTest,
                         ::testing::Values(TapsCase{1, 16, 200}, TapsCase{2, 16, 200}, TapsCase{15, 16, 200},
                                           TapsCase{16, 16, 200}, TapsCase{3, 16, 160}, TapsCase{14, 16, 160},
                                           TapsCase{5, 16, 80}, TapsCase{12, 16, 80}, TapsCase{7, 16, 40},
                                           TapsCase{10, 16, 40}, TapsCase{1, 32, 100}, TapsCase{4, 32, 100},
                                           TapsCase{29, 32, 100}, TapsCase{32, 32, 100}, TapsCase{5, 32, 80},
                                           TapsCase{28, 32, 80}, TapsCase{9, 32, 40}, TapsCase{24, 32, 40},
                                           TapsCase{13, 32, 20}, TapsCase{20, 32, 20}),
                         [](const auto& info) {
                           return "Band" + std::to_string(info.param.band) + "Of" + std::to_string(info.param.bands);
                         });

// A chunk of 100 ends inside priming and a chunk of 205 ends exactly at its end. Each output must
// still match one input.
TEST(EchoBandFilterTest, PrimingPassesTheMicrophoneBandOneOutputPerInput) {
  // Chunks that end inside and right at the end of priming.
  for (size_t chunk : {size_t{1}, size_t{100}, size_t{205}, size_t{500}}) {
    BandFilterRig rig;
    const std::vector<float> d = vxscene::Noise(300, 2000.0, 3);
    const std::vector<float> x = vxscene::Noise(300, 2000.0, 4);
    rig.Feed(std::vector<float>(d.begin(), d.begin() + kPrime), std::vector<float>(x.begin(), x.begin() + kPrime),
             Flags(kPrime, 1), chunk);
    ASSERT_EQ(rig.errors.size(), static_cast<size_t>(kPrime));
    for (int i = 0; i < kPrime - 1; ++i) {
      ASSERT_EQ(rig.errors[i], d[i]) << i;
      ASSERT_EQ(rig.talkFlags[i], 0);
      ASSERT_EQ(rig.targets[i], 0.0f);
    }
    // The 205th goes through the filter (still all zeros) and the noise gain.
    EXPECT_EQ(rig.filter.priming, 0);
    // The filter's coefficients are still all zero, so the error equals the microphone sample, and
    // the only change is the smoothed noise gain.
    EXPECT_EQ(rig.errors[kPrime - 1], rig.filter.gainSmooth * d[kPrime - 1]);
    EXPECT_NE(rig.filter.gainSmooth, 1.0f);

    rig.Feed(std::vector<float>(d.begin() + kPrime, d.end()), std::vector<float>(x.begin() + kPrime, x.end()),
             Flags(300 - kPrime, 1), chunk);
    EXPECT_EQ(rig.errors.size(), 300u);
    EXPECT_EQ(rig.talkFlags.size(), 300u);
    EXPECT_EQ(rig.targets.size(), 300u);
  }
}

// The alternating signs make every magnitude exactly 50 or 7, so the means come out exact.
TEST(EchoBandFilterTest, PrimingSetsTheLevelsFromTheMeanMagnitudes) {
  BandFilterRig rig;
  // |d| averages 50 and |x| 7 (with a silent band the level would fall back
  // to the error level).
  std::vector<float> d(kPrime);
  std::vector<float> x(kPrime);
  for (int i = 0; i < kPrime; ++i) {
    d[i] = i % 2 == 0 ? 50.0f : -50.0f;
    x[i] = i % 2 == 0 ? -7.0f : 7.0f;
  }
  rig.Feed(std::vector<float>(d.begin(), d.end() - 1), std::vector<float>(x.begin(), x.end() - 1),
           Flags(kPrime - 1, 0));
  // Only 204 samples have been fed, so Prime still reports not ready. The 205th is pushed by hand
  // and Prime is called directly, without Process.
  EXPECT_EQ(rig.filter.Prime(), 0);
  rig.mic.Push(d.back());
  rig.ref.Push(x.back());
  EXPECT_EQ(rig.filter.Prime(), 1);
  EXPECT_EQ(rig.filter.micLong, 50.0f);
  EXPECT_EQ(rig.filter.noise, 50.0f);
  EXPECT_EQ(rig.filter.refLong, 7.0f);
  EXPECT_EQ(rig.filter.refLevel, 7.0f);
}

// With all-zero input, errLevel is floored at 10, and refLong takes that same value.
TEST(EchoBandFilterTest, SilentPrimingFloorsTheErrorLevelAtTen) {
  BandFilterRig rig;
  rig.Feed(std::vector<float>(kPrime - 1, 0.0f), std::vector<float>(kPrime - 1, 0.0f), Flags(kPrime - 1, 0));
  rig.mic.Push(0.0f);
  rig.ref.Push(0.0f);
  ASSERT_EQ(rig.filter.Prime(), 1);
  EXPECT_EQ(rig.filter.errLevel, 10.0f);
  EXPECT_EQ(rig.filter.refLong, 10.0f);
}

// With the far end never flagged active and residual scaling off, every error equals its
// microphone sample exactly.
TEST(EchoBandFilterTest, AnInactiveFarEndNeverChangesTheCoefficients) {
  BandFilterRig rig;
  rig.filter.residualScaling = 0;
  const std::vector<float> x = vxscene::Noise(3000, 3000.0, 5);
  std::vector<float> d(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    d[i] = 0.5f * x[i];
  }
  rig.Feed(d, x, Flags(x.size(), 0));
  for (float h : Coefficients(rig.filter)) {
    ASSERT_EQ(h, 0.0f);
  }
  ASSERT_EQ(rig.errors.size(), d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    ASSERT_EQ(rig.errors[i], d[i]) << i;
  }
}

// Priming is fed with inactive flags so that no update is pending when the first active sample
// arrives.
TEST(EchoBandFilterTest, CoefficientsChangeOnEverySecondActiveSample) {
  BandFilterRig rig;
  const std::vector<float> x = vxscene::Noise(kPrime + 8, 3000.0, 6);
  std::vector<float> d(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    d[i] = 0.5f * x[i];
  }
  rig.Feed(std::vector<float>(d.begin(), d.begin() + kPrime), std::vector<float>(x.begin(), x.begin() + kPrime),
           Flags(kPrime, 0));
  std::vector<float> before = Coefficients(rig.filter);
  for (int k = 1; k <= 8; ++k) {
    rig.FeedOne(d[kPrime + k - 1], x[kPrime + k - 1], 1);
    const std::vector<float> after = Coefficients(rig.filter);
    // The coefficients change only on active samples 2, 4, 6 and 8.
    EXPECT_EQ(after != before, k % 2 == 0) << "active sample " << k;
    before = after;
  }
}

TEST(EchoBandFilterTest, AfterAnInactiveStretchThePendingUpdateStartsFromZeros) {
  BandFilterRig rig;
  rig.filter.residualScaling = 0;
  const std::vector<float> x = vxscene::Noise(kPrime + 5, 3000.0, 8);
  std::vector<float> d(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    d[i] = 0.25f * x[i];
  }
  rig.Feed(std::vector<float>(d.begin(), d.begin() + kPrime), std::vector<float>(x.begin(), x.begin() + kPrime),
           Flags(kPrime, 0));
  // Three active samples leave a half update pending; one inactive sample
  // forgets it.
  const std::vector<int16_t> flags = {1, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    rig.FeedOne(d[kPrime + k], x[kPrime + k], flags[k]);
  }
  EXPECT_EQ(rig.filter.alternate, 1);
  EXPECT_EQ(rig.filter.updateCleared, 1);
  for (int i = 0; i < rig.filter.taps; ++i) {
    ASSERT_EQ(rig.filter.update.base[i], 0.0f);
  }
  const std::vector<float> h = Coefficients(rig.filter);
  const int n = kPrime + 4;
  rig.FeedOne(d[n], x[n], 1);
  // The next active sample applies its own sign-error term alone.
  const float s = (rig.filter.e > 0.0f ? 1.0f : -1.0f) * rig.filter.stepScale;
  for (int i = 0; i < rig.filter.taps; ++i) {
    const float xi = n - i >= 0 ? x[n - i] : 0.0f;
    ASSERT_EQ(rig.filter.update.base[i], s * xi) << i;
    ASSERT_EQ(rig.filter.coefficients.base[i], rig.filter.update.base[i] * rig.filter.step + h[i]) << i;
  }
  EXPECT_EQ(rig.filter.updateCleared, 0);
  EXPECT_EQ(rig.filter.alternate, 0);
}

TEST(EchoBandFilterTest, LearnsABandEchoWhileTheFarEndIsActive) {
  BandFilterRig rig;
  rig.filter.residualScaling = 0;
  const int n = 20000;
  const std::vector<float> x = vxscene::Noise(n, 3000.0, 9);
  const std::vector<float> noise = vxscene::Noise(n, 5.0, 10);
  std::vector<float> d(n);
  for (int i = 0; i < n; ++i) {
    // Echo taps at delays 3 and 10 with gains 0.6 and -0.2, under noise far below the echo, so
    // converged coefficients 3 and 10 should match those gains.
    d[i] = 0.6f * (i >= 3 ? x[i - 3] : 0.0f) - 0.2f * (i >= 10 ? x[i - 10] : 0.0f) + noise[i];
  }
  rig.Feed(d, x, Flags(n, 1));
  const int tail = 2000;
  // ERLE is measured over the last 2000 samples as the dB ratio of microphone RMS to error RMS.
  const double erle =
      vxscene::Db(vxscene::Rms(d.data() + n - tail, tail) / vxscene::Rms(rig.errors.data() + n - tail, tail));
  EXPECT_GT(erle, 20.0);
  EXPECT_NEAR(rig.filter.coefficients.base[3], 0.6f, 0.05f);
  EXPECT_NEAR(rig.filter.coefficients.base[10], -0.2f, 0.05f);
}

struct GainCase {
  const char* name;
  float noise;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class EchoBandFilterGainFloorTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(EchoBandFilterGainFloorTest, AGainBelowTheFloorEntersAsPointTwo) {
  BandFilterRig rig;
  const std::vector<float> d = vxscene::Noise(kPrime + 1, 2000.0, 11);
  rig.Feed(std::vector<float>(d.begin(), d.end() - 1), std::vector<float>(d.begin(), d.end() - 1), Flags(kPrime, 0));
  // Far end inactive: a = errLevel - noise, negative or not a number.
  rig.filter.noise = GetParam().noise;
  const float previous = rig.filter.gainSmooth;
  rig.FeedOne(d.back(), d.back(), 0);
  // With a previous gain of 0.5, the smoothed gain becomes 0.02 plus 0.45, which is 0.47.
  EXPECT_EQ(rig.filter.gainSmooth, 0.1f * 0.2f + 0.9f * previous);
  EXPECT_TRUE(std::isfinite(rig.errors.back()));
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoBandFilterGainFloorTest,
                         ::testing::Values(GainCase{"Negative", 1.0e7f},
                                           GainCase{"NotANumber", std::numeric_limits<float>::quiet_NaN()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoBandFilterTest, FlagAndTargetFollowTheLevelsOfTheSample) {
  BandFilterRig rig;
  const int n = 3000;
  const std::vector<float> x = vxscene::Noise(n, 3000.0, 12);
  const std::vector<float> near = vxscene::Noise(n, 300.0, 13);
  std::vector<int16_t> flags(n);
  for (int i = 0; i < n; ++i) {
    // The far end is active for samples 0 to 399, inactive for 400 to 799, and so on.
    flags[i] = (i / 400) % 2 == 0 ? 1 : 0;
  }
  for (int i = 0; i < n; ++i) {
    rig.FeedOne(0.5f * x[i] + near[i], x[i], flags[i]);
    if (i < kPrime) {
      continue;
    }
    const CVXEchoBandFilter& f = rig.filter;
    // The flag is 0 when the gained error is under 0.4 of the microphone level, or when noise
    // exceeds half the error level. For example, noise at 0.6 of errLevel gives flag 0 and a
    // target of 0.6 to the fourth power, which is 0.1296.
    const int16_t quiet = f.gainSmooth * f.errLevel / f.micLevel < 0.4f || 2.0f * f.noise > f.errLevel ? 0 : 1;
    ASSERT_EQ(rig.talkFlags.back(), quiet) << i;
    // The ratio is capped at 1 before taking the fourth power, so the target stays within 0 to 1.
    const float a = std::fmin(f.noise / f.errLevel, 1.0f);
    ASSERT_EQ(rig.targets.back(), a * a * a * a) << i;
  }
}

TEST(EchoBandFilterTest, ASilentReferenceBandWhileTheFarEndIsActiveStaysFinite) {
  // The far end is active in other bands; this band's reference is digital
  // silence long enough for its levels to decay through the float range.
  BandFilterRig rig;
  const int n = 100000;
  const std::vector<float> d = vxscene::Noise(n, 100.0, 14);
  // 100000 samples of a zero reference flagged active drive the reference levels toward the bottom
  // of the float range.
  rig.Feed(d, std::vector<float>(n, 0.0f), Flags(n, 1));
  ASSERT_EQ(rig.errors.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(std::isfinite(rig.errors[i])) << i;
  }
  EXPECT_GT(rig.filter.refLong, 0.0f);
  EXPECT_GT(rig.filter.refLevel, 0.0f);
  EXPECT_TRUE(std::isfinite(rig.filter.stepScale));
  EXPECT_TRUE(std::isfinite(rig.filter.gainSmooth));
  // Then the reference returns: the filter still works on it.
  const std::vector<float> x = vxscene::Noise(20000, 3000.0, 15);
  std::vector<float> echo(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    echo[i] = 0.5f * x[i];
  }
  // Echo at half the reference with no delay, so after 20000 samples tap 0 should come close to
  // 0.5.
  rig.Feed(echo, x, Flags(x.size(), 1));
  for (float h : Coefficients(rig.filter)) {
    ASSERT_TRUE(std::isfinite(h));
  }
  EXPECT_NEAR(rig.filter.coefficients.base[0], 0.5f, 0.05f);
}

}  // namespace

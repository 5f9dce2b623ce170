/*
 * Tests the single peaking equalizer band. It checks the gain at the centre for every rate, band
 * and gain in the tables, and that a cut is the reciprocal of a boost of the same size. It checks
 * which bands are skipped near half the rate, and that a new gain redesigns the coefficients while
 * the filter's history is kept. It checks how non-finite and out-of-range gains are taken. A
 * double-precision model of the all-pass form then checks the shape away from the centre on the
 * bands a channel equalizer holds.
 */
#include "peaking_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <string>

#include "channel_eq.h"
#include "eq_response.h"
#include "graphic_eq.h"

namespace {

using vxtest::BandMagnitude;
using vxtest::DbToLinear;

constexpr int kRates[] = {4000, 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr float kGains[] = {-12.0f, -6.0f, -3.0f, -0.5f, 0.5f, 3.0f, 6.0f, 12.0f};

// Builds band k of the centre table, with its width set to kEqBandwidthFactor times its centre, at
// the given rate.
CVXPeakingBand Band(float gainDb, int k, int rate) {
  return CVXPeakingBand(gainDb, kEqCentreHz[k], kEqBandwidthFactor * kEqCentreHz[k], static_cast<float>(rate));
}

// Single-precision direct-form coefficients place the pole pair of a band
// far below the sample rate only to within their rounding: beyond about 600
// samples per cycle of the centre the gain there drifts by up to 0.1 dB.
double CentreTolerance(int rate, float centreHz) { return rate / centreHz <= 600.0 ? 1e-5 : 1e-2; }

TEST(PeakingBand, GainAtTheCentreIsTheBandGain) {
  for (int rate : kRates) {
    for (int k = 0; k < kEqBandCount; ++k) {
      for (float g : kGains) {
        const CVXPeakingBand band = Band(g, k, rate);
        // Skipped bands have no response to check here; the next test pins down which bands are
        // skipped.
        if (band.Skipped()) {
          continue;
        }
        // The expected value is the gain in linear terms, for example 6 dB gives 1.9953. Far below
        // the rate the looser tolerance applies.
        EXPECT_NEAR(BandMagnitude(band, kEqCentreHz[k]), DbToLinear(g), CentreTolerance(rate, kEqCentreHz[k]))
            << rate << " Hz, band " << kEqCentreHz[k] << " Hz, " << g << " dB";
      }
    }
  }
}

TEST(PeakingBand, CutMirrorsBoost) {
  const CVXPeakingBand boost = Band(6.0f, 5, 48000);
  const CVXPeakingBand cut = Band(-6.0f, 5, 48000);
  // 10^(6/20) = 1.9953 and 10^(-6/20) = 0.5012, so at the 1000 Hz centre of band 5 each band gives
  // its own gain.
  EXPECT_NEAR(BandMagnitude(boost, 1000.0), 1.9953, 1e-4);
  EXPECT_NEAR(BandMagnitude(cut, 1000.0), 0.5012, 1e-4);
  for (double f = 20.0; f < 24000.0; f *= 1.1) {
    // Stepping by a factor of 1.1 covers 20 Hz to 24 kHz on a log scale, and the product must stay
    // at 1 everywhere, not only at the centre.
    EXPECT_NEAR(BandMagnitude(boost, f) * BandMagnitude(cut, f), 1.0, 1e-5) << f << " Hz";
  }
  // Far from the centre the band leaves the signal alone.
  EXPECT_NEAR(BandMagnitude(boost, 20.0), 1.0, 0.01);
  EXPECT_NEAR(BandMagnitude(boost, 20000.0), 1.0, 0.01);
}

struct SkipCase {
  int rate;
  std::set<float> skipped;  // centres in Hz
};

TEST(PeakingBand, BandsTooCloseToHalfTheRateAreSkipped) {
  // At 8000 Hz half the rate is 4000 Hz, so the 4000 Hz band sits exactly there and is skipped
  // along with the bands above it. Half of 39255 is 19627.5 and half of 39257 is 19628.5, so the
  // limit falls between these two rates.
  const SkipCase cases[] = {
      {8000, {4000.0f, 8000.0f, 16000.0f}}, {11025, {8000.0f, 16000.0f}}, {16000, {8000.0f, 16000.0f}},
      {22050, {16000.0f}},                  {24000, {16000.0f}},          {32000, {16000.0f}},
      {44100, {}},                          {48000, {}},                  {96000, {}},
      // Either side of where the 16000 Hz band's centre plus its width over
      // 2.646 meets half the rate.
      {39255, {16000.0f}},                  {39257, {}},
  };
  for (const SkipCase& c : cases) {
    for (int k = 0; k < kEqBandCount; ++k) {
      // Membership in the set maps to true, so every band not listed must be kept.
      EXPECT_EQ(Band(12.0f, k, c.rate).Skipped(), c.skipped.count(kEqCentreHz[k]) == 1)
          << c.rate << " Hz, band " << kEqCentreHz[k] << " Hz";
    }
  }
  // A 0 dB band is flat, so it counts as skipped at any rate.
  EXPECT_TRUE(Band(0.0f, 5, 48000).Skipped());
}

TEST(PeakingBand, NewGainRedesignsAndKeepsTheFilterRunning) {
  CVXPeakingBand band = Band(3.0f, 5, 48000);
  for (int i = 0; i < 50; ++i) {
    band.Process(std::sin(0.3f * static_cast<float>(i)));
  }
  // This copy keeps the coefficients and the x1..y2 history after 50 samples, so both can be
  // compared after each SetGain.
  const CVXPeakingBand before = band;
  // Setting the gain the band already has leaves both coefficients and state untouched.
  band.SetGain(3.0f);
  EXPECT_EQ(band.b0, before.b0);
  EXPECT_EQ(band.y1, before.y1);

  band.SetGain(-9.0f);
  const CVXPeakingBand fresh = Band(-9.0f, 5, 48000);
  EXPECT_EQ(band.gainDb, -9.0f);
  // Exact comparison through member pointers: after a new gain every designed value must equal
  // that of a band built fresh at -9 dB.
  for (auto field : {&CVXPeakingBand::V0, &CVXPeakingBand::H0, &CVXPeakingBand::a, &CVXPeakingBand::aCut,
                     &CVXPeakingBand::b0, &CVXPeakingBand::b1, &CVXPeakingBand::b2, &CVXPeakingBand::a1,
                     &CVXPeakingBand::a2}) {
    EXPECT_EQ(band.*field, fresh.*field);
  }
  // The history is kept rather than cleared, so the output goes on from the previous samples
  // instead of restarting from zero.
  for (auto field : {&CVXPeakingBand::x1, &CVXPeakingBand::x2, &CVXPeakingBand::y1, &CVXPeakingBand::y2}) {
    EXPECT_EQ(band.*field, before.*field);
  }
}

TEST(PeakingBand, GainThatIsNotANumberCountsAsZeroDb) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float g : bad) {
    const CVXPeakingBand built = Band(g, 4, 44100);
    // NaN and both infinities become 0 dB, so a band built with them is skipped.
    EXPECT_EQ(built.gainDb, 0.0f);
    EXPECT_TRUE(built.Skipped());
    CVXPeakingBand changed = Band(6.0f, 4, 44100);
    changed.SetGain(g);
    EXPECT_EQ(changed.gainDb, 0.0f);
    // A band that was running at 6 dB and is changed to a bad gain must still hold finite
    // coefficients.
    EXPECT_TRUE(std::isfinite(changed.b0) && std::isfinite(changed.b2));
  }
}

// Stored gains beyond the page's +-12 dB take the nearest limit, so that no
// finite gain overflows the design.
struct LimitCase {
  // The gain asked for, in dB.
  float stored;
  // The gain the band must end up using after limiting.
  float inForce;
};

TEST(PeakingBand, GainsBeyondThePagesRangeTakeItsLimit) {
  // 3.0e38 stands for a finite gain far past any limit, and it still becomes 12 dB. The cases at
  // 11.5 and -11.5 lie inside the range and stay as given.
  const LimitCase cases[] = {{12.5f, 12.0f}, {40.0f, 12.0f}, {1000.0f, 12.0f}, {3.0e38f, 12.0f},
                             {-12.5f, -12.0f}, {-1000.0f, -12.0f}, {11.5f, 11.5f}, {-11.5f, -11.5f}};
  for (const LimitCase& c : cases) {
    const CVXPeakingBand limit = Band(c.inForce, 3, 48000);
    CVXPeakingBand built = Band(c.stored, 3, 48000);
    CVXPeakingBand changed = Band(-3.0f, 3, 48000);
    changed.SetGain(c.stored);
    // The constructor and SetGain must both limit, giving the same gain and coefficients as a band
    // built directly at the limit.
    for (const CVXPeakingBand* band : {&built, &changed}) {
      EXPECT_EQ(band->gainDb, c.inForce) << c.stored << " dB";
      for (auto field : {&CVXPeakingBand::V0, &CVXPeakingBand::b0, &CVXPeakingBand::b1, &CVXPeakingBand::b2,
                         &CVXPeakingBand::a1, &CVXPeakingBand::a2}) {
        EXPECT_EQ(band->*field, limit.*field) << c.stored << " dB";
      }
    }
  }
}

// The band's shape away from its centre, as the equalizer builds its bands:
// the response of H(z) = 1 + (H0 / 2)(1 - A(z)) around the all-pass A(z) of
// the band's centre and width (0.6 x centre), in double precision.
double ModelMagnitude(double gainDb, double fc, double fs, double f) {
  const double pi = 3.14159265358979323846;
  // Linear gain, for example 9 dB gives about 2.818 and -7.5 dB gives about 0.422.
  const double v0 = std::pow(10.0, gainDb / 20.0);
  const double t = std::tan(pi * kEqBandwidthFactor * fc / fs);
  // Below unity gain v0 enters the all-pass coefficient; for a boost it depends on the width
  // alone.
  const double a = v0 < 1.0 ? (t - v0) / (t + v0) : (t - 1.0) / (t + 1.0);
  // For a 1000 Hz centre at 48000 Hz this is -cos(0.1309), about -0.9914.
  const double d = -std::cos(2.0 * pi * fc / fs);
  const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  // At f equal to the centre the all-pass gives -1, so the line below returns 1 + (v0 - 1) = v0,
  // which is the gain the centre test expects.
  const std::complex<double> allPass = (-a + d * (1.0 - a) * z1 + z2) / (1.0 + d * (1.0 - a) * z1 - a * z2);
  return std::abs(1.0 + (v0 - 1.0) / 2.0 * (1.0 - allPass));
}

TEST(PeakingBand, TheBandsShapeAwayFromItsCentre) {
  for (int rate : {16000, 48000}) {
    // The bands are taken from a whole channel equalizer, so the check covers the bands as
    // SetGains designs them, not only as Band() builds them.
    CVXChannelEQ eq(static_cast<float>(rate), 32, kEqBandwidthFactor);
    for (float g : {9.0f, -7.5f}) {
      float gains[kEqBandCount];
      for (float& x : gains) x = g;
      eq.SetGains(gains);
      // Only bands 2 to 7 are checked, at centre ratios from a quarter to four times.
      for (int k = 2; k < 8; ++k) {
        const CVXPeakingBand& band = eq.bands[k];
        if (band.Skipped()) continue;
        for (double ratio : {0.25, 0.5, 0.8, 1.25, 2.0, 4.0}) {
          const double f = kEqCentreHz[k] * ratio;
          // Frequencies at or above half the rate have no meaning for the sampled response.
          if (f >= rate / 2.0) continue;
          EXPECT_NEAR(BandMagnitude(band, f), ModelMagnitude(g, kEqCentreHz[k], rate, f), 2e-3)
              << rate << " Hz, band " << kEqCentreHz[k] << " Hz, " << g << " dB at " << f << " Hz";
        }
      }
    }
  }
}

}  // namespace

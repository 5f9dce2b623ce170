#include "spectral_noise_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "signals.h"
#include "spectral_suppressor.h"
#include "spectral_suppressor_peer.h"

namespace {

using Peer = SpectralSuppressorPeer;

constexpr int kBins = 129;  // 8 kHz

double LikelihoodOf(double snr) {
  const double db = 10.0 * std::log10(snr);
  return db <= -10.0 ? 0.005 : db >= -5.0 ? 1.0 : 0.005 + 0.995 * (db + 10.0) / 5.0;
}

double PresenceOf(double q, double xi, double v) { return 1.0 / (1.0 + q / (1.0 - q) * (1.0 + xi) * std::exp(-v)); }

// Flat unit power with a spike at bin 40 and a hole at bins 80 to 82, fed
// straight into the first frame at 8 kHz, level 1.
class FirstFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    power.assign(kBins, 1.0f);
    power[40] = 1000.0f;
    power[80] = power[81] = power[82] = 0.0f;
    Peer::RunFrame(s, power);
  }
  CVXSpectralSuppressor s;
  std::vector<float> power;
};

TEST_F(FirstFrameTest, NoiseIsSeededWithTheFramesOwnPower) {
  for (int k = 0; k < kBins; ++k) {
    EXPECT_FLOAT_EQ(Peer::NoisePsd(s)[k], 1.4685f * power[k]) << k;
  }
}

TEST_F(FirstFrameTest, AbsenceTestComparesEachBinWithItsOwnSmoothedPower) {
  // Every bin lies within 4.6 x 1.66 of its smoothed power, except where the
  // smoothed power itself is 0.
  for (int k = 0; k < kBins; ++k) {
    EXPECT_EQ(Peer::Indicator(s)[k], k == 81 ? 0.0f : 1.0f) << k;
  }
  // The spike: Y / (1.66 S) = 1000 / (1.66 x 500.5) lies between 1 and 3.
  const double g = 1000.0 / 1.66 / 500.5;
  EXPECT_NEAR(Peer::GammaMinT(s)[40], g, 1e-5);
  const double q = (3.0 - g) * 0.5;
  EXPECT_NEAR(Peer::AbsenceProbT(s)[40], q, 1e-5);
  // First SNR pass: gamma 1, xi = alphaEta x 1.
  const double xi = 0.92;
  EXPECT_NEAR(Peer::PresenceProbT(s)[40], PresenceOf(q, xi, xi / (1.0 + xi)), 1e-5);
  // Flat bins and the spike's neighbours sit below 1: speech absent.
  for (int k : {20, 39, 41, 100}) {
    EXPECT_EQ(Peer::AbsenceProbT(s)[k], 1.0f) << k;
    EXPECT_EQ(Peer::PresenceProbT(s)[k], 0.0f) << k;
  }
}

TEST_F(FirstFrameTest, GainOfAFlatBinFollowsTheFormulas) {
  const int k = 20;
  // Second pass against the biased noise: gamma = 1 / 1.4685, xi = 0.92.
  const double gamma = 1.0 / 1.4685;
  const double xi = 0.92;
  const double v = gamma * xi / (1.0 + xi);
  // Smoothed a priori SNR 0.3 x 0.92 in every bin: local, global and frame
  // averages all equal it.
  const double p = LikelihoodOf(0.3 * xi);
  const double q = 1.0 - p * p;
  EXPECT_NEAR(Peer::AbsenceProb(s)[k], q, 1e-5);
  const double presence = PresenceOf(q, xi, v);
  EXPECT_NEAR(Peer::PresenceProb(s)[k], presence, 1e-5);
  const double gainH1 = xi / (1.0 + xi) * std::exp(-0.5 * std::expint(-v));
  const double minGain = std::sqrt(2.49 * 1.0 / 1.0) * std::pow(10.0, -0.65);
  EXPECT_NEAR(Peer::MinGain(s)[k], minGain, 1e-5);
  EXPECT_NEAR(Peer::Gain(s)[k], std::pow(minGain, 1.0 - presence) * std::pow(gainH1, presence), 1e-5);
  EXPECT_NEAR(Peer::GainedSpectrum(s)[k].re, Peer::Gain(s)[k], 1e-6);
}

TEST(SpectralNoiseEstimateTest, SeriesHoldsUpToVFourAndTheClosedFormAbove) {
  const float xi = 3.0f;
  const float wiener = xi / (1.0f + xi);
  EXPECT_EQ(vxnoise::GainUnderPresence(xi, std::nextafter(4.0f, 5.0f)), wiener);
  EXPECT_EQ(vxnoise::GainUnderPresence(xi, 40.0f), wiener);

  // At v = 4 the nine-term series, with its truncation error, still decides.
  double h = 0.0;
  for (int n = 1; n <= 9; ++n) {
    h += std::pow(-4.0, n) / (n * std::tgamma(n + 1.0));
  }
  const double seriesGain = wiener * std::exp(-0.5 * (std::log(4.0) + 0.577215 + h));
  EXPECT_NEAR(vxnoise::GainUnderPresence(xi, 4.0f), seriesGain, 1e-6);
  EXPECT_GT(std::fabs(seriesGain - wiener), 1e-3);

  // Small v: the series is the exponential integral.
  for (float v : {0.01f, 0.5f, 1.0f}) {
    EXPECT_NEAR(vxnoise::GainUnderPresence(xi, v), wiener * std::exp(-0.5 * std::expint(-double(v))), 1e-5) << v;
  }
  EXPECT_EQ(vxnoise::GainUnderPresence(xi, 0.0f), 1.0f);
  EXPECT_EQ(vxnoise::GainUnderPresence(xi, -1.0f), 1.0f);
}

TEST(SpectralNoiseEstimateTest, AbsenceOfNinetyPercentRulesSpeechOut) {
  EXPECT_EQ(vxnoise::SpeechPresence(0.9f, 2.0f, 3.0f), 0.0f);
  EXPECT_EQ(vxnoise::SpeechPresence(0.998f, 2.0f, 3.0f), 0.0f);
  const float below = std::nextafter(0.9f, 0.0f);
  EXPECT_EQ(vxnoise::SpeechPresence(below, 2.0f, 3.0f), vxnoise::PresenceGivenAbsence(below, 2.0f, 3.0f));
  EXPECT_GT(vxnoise::SpeechPresence(below, 2.0f, 3.0f), 0.1f);
}

TEST(SpectralNoiseEstimateTest, LowPriorSnrEverywhereGivesTheMinimumGain) {
  CVXSpectralSuppressor s;
  Peer::FillPrevGainGamma(s, 0.0f);  // xi falls to its floor, about -18 dB after smoothing
  std::vector<float> power(kBins);
  for (int k = 0; k < kBins; ++k) {
    power[k] = 0.5f + 0.01f * static_cast<float>(k % 7);
  }
  Peer::RunFrame(s, power);
  for (int k = 0; k < kBins; ++k) {
    EXPECT_FLOAT_EQ(Peer::AbsenceProb(s)[k], 0.998f) << k;
    EXPECT_EQ(Peer::PresenceProb(s)[k], 0.0f) << k;
    EXPECT_EQ(Peer::Gain(s)[k], Peer::MinGain(s)[k]) << k;
  }
}

TEST(SpectralNoiseEstimateTest, ZeroSmoothedPowerGivesAZeroMinimumGain) {
  CVXSpectralSuppressor s;
  const std::vector<float> silence(kBins, 0.0f);
  for (int frame = 0; frame < 3; ++frame) {
    Peer::RunFrame(s, silence);
    for (int k = 0; k < kBins; ++k) {
      ASSERT_EQ(Peer::PowerSmoothed(s)[k], 0.0f);
      EXPECT_EQ(Peer::MinGain(s)[k], 0.0f) << k;
      EXPECT_TRUE(std::isfinite(Peer::Gain(s)[k])) << k;
      EXPECT_EQ(Peer::GainedSpectrum(s)[k].re, 0.0f) << k;
    }
  }
}

TEST(SpectralNoiseEstimateTest, LikelihoodRisesLinearlyFromMinusTenToMinusFiveDb) {
  const struct {
    float db;
    float likelihood;
  } cases[] = {{-100.0f, 0.005f}, {-10.0f, 0.005f}, {-7.5f, 0.5025f}, {-5.0f, 1.0f}, {20.0f, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(vxnoise::Likelihood(c.db), c.likelihood) << c.db;
  }
  EXPECT_EQ(vxnoise::ToDb(0.0f), -100.0f);
  EXPECT_EQ(vxnoise::ToDb(-1.0f), -100.0f);
  EXPECT_FLOAT_EQ(vxnoise::ToDb(10.0f), 10.0f);
}

// The minima follow the power over the last eight sub-windows of 15 frames
// plus the running one, capped at 2.0 at each refresh; older dips are forgotten.
TEST(SpectralNoiseEstimateTest, MinimaRestartEveryFifteenFramesOverEightSubWindows) {
  CVXSpectralSuppressor s;
  const int k = 64;
  const int frames = 300;
  const std::vector<float> jitter = vxscene::Noise(frames, 0.2, 11);
  std::vector<float> smoothed(frames + 1);
  std::vector<float> conditional(frames + 1);
  for (int f = 1; f <= frames; ++f) {
    const float level = 1.2f + 0.9f * static_cast<float>(std::sin(2.0 * std::numbers::pi * f / 97.0)) + jitter[f - 1];
    Peer::RunFrame(s, std::vector<float>(kBins, level));
    smoothed[f] = Peer::SmoothedPsd(s)[k];
    conditional[f] = Peer::CondPsd(s)[k];

    if (f < 15) {
      ASSERT_EQ(Peer::MinPsd(s)[k], smoothed[f]) << f;
      ASSERT_EQ(Peer::MinPsdT(s)[k], conditional[f]) << f;
    }
    if (f == 15) {
      for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(Peer::MinStore(s)[slot * kBins + k], smoothed[15]);
        EXPECT_EQ(Peer::MinStoreT(s)[slot * kBins + k], conditional[15]);
      }
    }
    if (f >= 135) {
      const int refresh = f / 15 * 15;
      auto expected = [&](const std::vector<float>& history) {
        float m = *std::min_element(history.begin() + refresh - 120, history.begin() + refresh + 1);
        m = std::min(m, 2.0f);
        for (int j = refresh + 1; j <= f; ++j) {
          m = std::min(m, history[j]);
        }
        return m;
      };
      ASSERT_EQ(Peer::MinPsd(s)[k], expected(smoothed)) << f;
      ASSERT_EQ(Peer::MinPsdT(s)[k], expected(conditional)) << f;
      if (f == refresh) {
        EXPECT_EQ(Peer::MinSub(s)[k], smoothed[f]) << f;
      }
    }
  }
}

}  // namespace

/*
 * Tests the echo delay measurement from end to end: the built-in probe signal and its version at
 * the channel rate, decimation and transform sizes, peak picking and lag wrapping, the
 * plausibility rule that turns a measurement into the channel's delay, and MeasureEchoDelay on a
 * synthetic capture. Capture builds what the microphone would record, which is noise plus the
 * probe scaled and shifted by the delay. Probe owns the buffer that BuildEchoProbe returns and
 * frees it with FreeRtMemory, so each test holds the probe only for its own scope.
 */
#include "echo_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "echo_probe.h"
#include "rt_memory.h"
#include "signals.h"

namespace {

// Microphone samples captured beyond the probe (about 0.2 s).
int CaptureLength(int rate) { return rate <= 8000 ? 1600 : 4400; }

// The channel's calibration capture of its own probe: the echo `delay`
// samples late, scaled, over a little microphone noise.
std::vector<float> Capture(const float* probe, int probeLength, int rate, int delay, float gain) {
  // At 8000 Hz this is 2618 + 1600 = 4218 samples, which is the length used in the transform-size
  // check.
  const int total = probeLength + CaptureLength(rate);
  std::vector<float> capture = vxscene::Noise(total, 20.0, 41);
  // An echo that runs past the end of the capture is cut off there.
  for (int n = delay; n < total && n - delay < probeLength; ++n) {
    capture[n] += gain * probe[n - delay];
  }
  return capture;
}

// Copying is deleted so that the storage is freed exactly once.
struct Probe {
  // BuildEchoProbe returns the storage and writes the probe's start and length through the
  // pointers; the start may lie inside the storage rather than at its beginning.
  explicit Probe(int rate) : storage(BuildEchoProbe(rate, &first, &length)) {}
  ~Probe() { FreeRtMemory(storage); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  float* first = nullptr;
  int length = 0;
  float* storage;
};

TEST(EchoProbeTest, TheProbeIsADecayingBurstWithTheGivenEnds) {
  const std::vector<int16_t> head = {-383, -2803, -2905, -2039, 864, 3125, 2368, 3335};
  const std::vector<int16_t> tail = {-2099, -1742, -1386, -1440, -1405, -1115, -541, -227};
  EXPECT_EQ(std::vector<int16_t>(kEchoProbe8k, kEchoProbe8k + 8), head);
  EXPECT_EQ(std::vector<int16_t>(kEchoProbe8k + kEchoProbeLength - 8, kEchoProbe8k + kEchoProbeLength), tail);
  // The int16 table is widened to float so the level measures work on it.
  std::vector<float> x(kEchoProbe8k, kEchoProbe8k + kEchoProbeLength);
  const double firstHalf = vxscene::Rms(x.data(), kEchoProbeLength / 2);
  const double lastEighth = vxscene::Rms(x.data() + kEchoProbeLength - kEchoProbeLength / 8, kEchoProbeLength / 8);
  // The level falls from 6400 to 7200 RMS over the first half to about 1200 over the last eighth,
  // so the probe decays.
  EXPECT_GT(firstHalf, 6400.0);
  EXPECT_LT(firstHalf, 7200.0);
  EXPECT_NEAR(lastEighth, 1200.0, 150.0);
  float peak = 0.0f;
  for (float v : x) {
    peak = std::fmax(peak, std::fabs(v));
  }
  // The peak is about three quarters of int16 full scale.
  EXPECT_NEAR(peak / 32767.0f, 0.75f, 0.03f);
  // Its strongest component lies near 330 Hz.
  EXPECT_GT(vxscene::ToneAmplitude(x.data(), kEchoProbeLength, 330.0, 8000.0),
            2.0 * vxscene::ToneAmplitude(x.data(), kEchoProbeLength, 600.0, 8000.0));
}

struct ProbeRateCase {
  int rate;
  int length;
};

void PrintTo(const ProbeRateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class EchoProbeRateTest : public ::testing::TestWithParam<ProbeRateCase> {};

TEST_P(EchoProbeRateTest, TheProbeAtTheChannelRate) {
  const ProbeRateCase c = GetParam();
  Probe probe(c.rate);
  ASSERT_NE(probe.storage, nullptr);
  EXPECT_EQ(probe.length, c.length);
  // At 8000 Hz the probe is the table itself, starting at the beginning of the storage.
  if (c.rate == 8000) {
    EXPECT_EQ(probe.first, probe.storage);
    EXPECT_EQ(probe.first[1], -2803.0f);
  } else {
    // At other rates the probe starts 120 samples into the storage.
    EXPECT_EQ(probe.first, probe.storage + 120);
    // Interpolation keeps the level.
    EXPECT_NEAR(vxscene::Rms(probe.first, probe.length / 2), 6700.0, 600.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoProbeRateTest,
                         ::testing::Values(ProbeRateCase{8000, 2618}, ProbeRateCase{24000, 7734}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

TEST(EchoDelayTest, SizesFollowTheRate) {
  EXPECT_EQ(EchoDelayDecimation(8000), 1);
  EXPECT_EQ(EchoDelayDecimation(12000), 1);
  EXPECT_EQ(EchoDelayDecimation(22050), 2);
  EXPECT_EQ(EchoDelayDecimation(24000), 2);
  EXPECT_EQ(EchoDelayDecimation(44100), 4);
  EXPECT_EQ(EchoDelayDecimation(48000), 6);
  EXPECT_EQ(EchoDelayDecimation(96000), 12);
  // Every listed case is the smallest power of two above length divided by decimation: 4095 gives
  // 4096, 4096 gives 8192, and 11440 / 2 = 5720 gives 8192.
  EXPECT_EQ(EchoDelayTransformSize(4218, 1), 8192);
  EXPECT_EQ(EchoDelayTransformSize(11440, 2), 8192);
  EXPECT_EQ(EchoDelayTransformSize(4096, 1), 8192);
  EXPECT_EQ(EchoDelayTransformSize(4095, 1), 4096);
}

struct PeakCase {
  int peak;
  int rate;
  int offset;
  int delay;  // the channel's delay afterwards, from -1
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << "peak " << c.peak << " at " << c.rate << " Hz"; }

class EchoDelayPeakTest : public ::testing::TestWithParam<PeakCase> {};

TEST_P(EchoDelayPeakTest, ThePeakBecomesTheDelayWhenPlausible) {
  const PeakCase c = GetParam();
  const int n = 8192;
  // Faint noise with one negative spike, so the peak must be picked by magnitude.
  std::vector<float> r = vxscene::Noise(n, 0.01, 42);
  r[static_cast<size_t>(c.peak)] = -1.0f;
  const int h = EchoDelayPeak(r.data(), n);
  EXPECT_EQ(h, c.peak);
  // The measured delay is decimation times the signed lag plus the channel's offset.
  const int measured = EchoDelayDecimation(c.rate) * EchoDelayLag(h, n) + c.offset;
  EXPECT_EQ(AcceptEchoDelay(measured, -1), c.delay);
}

// With no known delay (-1), 120 - 8 = 112 is accepted, 100 - 8 = 92 gives 0, 1008 - 8 = 1000 is
// accepted and 1001 gives 0. At 24000 Hz, 2 * 60 - 2 = 118, and the wrapped lag of -5 gives 0.
INSTANTIATE_TEST_SUITE_P(Table, EchoDelayPeakTest,
                         ::testing::Values(PeakCase{120, 8000, -8, 112}, PeakCase{100, 8000, -8, 0},
                                           PeakCase{1008, 8000, -8, 1000}, PeakCase{1009, 8000, -8, 0},
                                           PeakCase{60, 24000, -2, 118}, PeakCase{8192 - 5, 8000, 0, 0}),
                         [](const auto& info) { return "Peak" + std::to_string(info.param.peak); });

TEST(EchoDelayTest, LagsAndPeaksAtTheirEdges) {
  // Index 4096 of 8192 still counts as positive; 4097 wraps to -4095.
  EXPECT_EQ(EchoDelayLag(4096, 8192), 4096);
  EXPECT_EQ(EchoDelayLag(4097, 8192), -4095);
  EXPECT_EQ(EchoDelayLag(8187, 8192), -5);
  const std::vector<float> equal = {0.0f, 0.5f, -0.5f, 0.25f};
  // When magnitudes tie, the first index wins. All zeros give index 0.
  EXPECT_EQ(EchoDelayPeak(equal.data(), 4), 1);
  const std::vector<float> zeros(16, 0.0f);
  EXPECT_EQ(EchoDelayPeak(zeros.data(), 16), 0);
}

TEST(EchoDelayTest, AnImplausibleMeasurementKeepsAKnownDelay) {
  // A measurement of 100 to 1000 replaces the stored delay. Outside that range the stored delay is
  // kept if it lies in that range, and otherwise the result is 0.
  EXPECT_EQ(AcceptEchoDelay(50, 300), 300);
  EXPECT_EQ(AcceptEchoDelay(50, 0), 0);
  EXPECT_EQ(AcceptEchoDelay(50, -1), 0);
  // A stored delay outside the range counts as unknown.
  EXPECT_EQ(AcceptEchoDelay(50, 5000), 0);
  EXPECT_EQ(AcceptEchoDelay(50, 99), 0);
  EXPECT_EQ(AcceptEchoDelay(1000, 300), 1000);
  EXPECT_EQ(AcceptEchoDelay(100, 5000), 100);
}

struct DelayCase {
  int rate;
  int delay;
  int tolerance;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.delay << " samples at " << c.rate << " Hz"; }

class EchoDelayMeasureTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(EchoDelayMeasureTest, TheProbeEchoGivesTheTrueDelay) {
  const DelayCase c = GetParam();
  Probe probe(c.rate);
  // The echo comes back at 0.3 of the probe level.
  const std::vector<float> capture = Capture(probe.first, probe.length, c.rate, c.delay, 0.3f);
  const int measured =
      MeasureEchoDelay(capture.data(), static_cast<int>(capture.size()), probe.first, probe.length, c.rate);
  // The result is exact at 8000 Hz and may be off by 2 samples at the decimated rates.
  EXPECT_NEAR(measured, c.delay, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoDelayMeasureTest,
                         ::testing::Values(DelayCase{8000, 120, 0}, DelayCase{8000, 333, 0}, DelayCase{8000, 1008, 0},
                                           DelayCase{24000, 120, 2}, DelayCase{24000, 641, 2},
                                           DelayCase{22050, 333, 2}),
                         [](const auto& info) {
                           return "Rate" + std::to_string(info.param.rate) + "Delay" + std::to_string(info.param.delay);
                         });

TEST(EchoDelayTest, ASilentCaptureHasNoPeak) {
  Probe probe(8000);
  const std::vector<float> capture(static_cast<size_t>(probe.length + 1600), 0.0f);
  const int measured =
      MeasureEchoDelay(capture.data(), static_cast<int>(capture.size()), probe.first, probe.length, 8000);
  // A silent capture measures 0, and after the -8 offset that is rejected, so the delay stays 0.
  EXPECT_EQ(measured, 0);
  EXPECT_EQ(AcceptEchoDelay(measured - 8, -1), 0);
}

}  // namespace

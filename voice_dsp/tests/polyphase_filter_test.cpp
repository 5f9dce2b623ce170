#include "polyphase_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "signals.h"
#include "test_signals.h"

namespace {

constexpr int kPrime = CVXPolyphaseFilter::kPrimeSamples;

double PhaseSum(int phase) {
  double sum = 0.0;
  for (float tap : CVXPolyphaseFilter::kPolyphaseFir[phase]) {
    sum += tap;
  }
  return sum;
}

// Runs `in` through a freshly reset filter in calls of the given lengths,
// with ample room each time.
std::vector<float> RunChunks(int step, const std::vector<float>& in, const std::vector<int>& chunks) {
  CVXPolyphaseFilter filter;
  filter.Reset(step);
  std::vector<float> out;
  size_t at = 0;
  for (int chunk : chunks) {
    std::vector<float> piece(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at) + chunk);
    std::vector<float> room(static_cast<size_t>(2 * chunk + 16));
    const int n = filter.Process(piece.data(), chunk, room.data(), static_cast<int>(room.size()));
    out.insert(out.end(), room.begin(), room.begin() + n);
    at += static_cast<size_t>(chunk);
  }
  return out;
}

std::vector<float> RunWhole(int step, const std::vector<float>& in) {
  return RunChunks(step, in, {static_cast<int>(in.size())});
}

// Phase order of one cycle's outputs: step +64 gives 16 x 0, 16 x 1, 16 x 2,
// 15 x 3; step -63 gives 15 x 0, the extra 3, 15 x 3, 15 x 2, 18 x 1.
std::vector<int> CyclePhases(int step) {
  std::vector<int> phases;
  auto add = [&phases](int phase, int n) { phases.insert(phases.end(), static_cast<size_t>(n), phase); };
  if (step > 0) {
    add(0, 16), add(1, 16), add(2, 16), add(3, 15);
  } else {
    add(0, 15), add(3, 1), add(3, 15), add(2, 15), add(1, 18);
  }
  return phases;
}

// How far behind the newest sample a phase reads a slow signal: its taps'
// centroid (tap k is 24 - k behind). About 12, 12.02, 11.5 and 10.98 for
// phases 0 to 3.
double Behind(int phase) {
  double moment = 0.0;
  for (int k = 0; k < 25; ++k) {
    moment += CVXPolyphaseFilter::kPolyphaseFir[phase][k] * (24.0 - k);
  }
  return moment / PhaseSum(phase);
}

// Where in the input each output of a cycle reads, relative to the cycle's
// first pushed sample; the extra output of step -63 reads the history of
// the output before it again.
std::vector<double> CyclePositions(int step) {
  const std::vector<int> phases = CyclePhases(step);
  std::vector<double> positions;
  int newest = -1;
  for (size_t j = 0; j < phases.size(); ++j) {
    const bool extra = step < 0 && j == 15;
    if (!extra) {
      ++newest;
    }
    positions.push_back(newest - Behind(phases[j]));
  }
  return positions;
}

}  // namespace

TEST(PolyphaseTable, PhaseSumsAndSymmetries) {
  const auto& fir = CVXPolyphaseFilter::kPolyphaseFir;
  EXPECT_NEAR(PhaseSum(0), 0.88079, 1e-5);
  EXPECT_NEAR(PhaseSum(1), 0.87928, 1e-5);
  EXPECT_NEAR(PhaseSum(2), 1.11921, 1e-5);
  EXPECT_NEAR(PhaseSum(3), 0.87928, 1e-5);
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(fir[0][k], fir[0][24 - k]) << k;
  }
  for (int k = 1; k < 25; ++k) {
    EXPECT_EQ(fir[2][k], fir[2][25 - k]) << k;
    EXPECT_EQ(fir[3][k], fir[1][25 - k]) << k;
  }
  EXPECT_EQ(fir[1][0], 0.0f);
  EXPECT_EQ(fir[2][0], 0.0f);
  EXPECT_EQ(fir[3][0], 0.0f);
}

struct StepCase {
  int step;
  int inputs;   // after priming
  int outputs;
};

TEST(PolyphaseFilter, CyclesGiveTheirRatio) {
  for (const StepCase& c : {StepCase{64, 640, 630}, StepCase{-63, 630, 640}}) {
    const std::vector<float> in = vxscene::Noise(kPrime + c.inputs, 1000.0, 3u);
    EXPECT_EQ(static_cast<int>(RunWhole(c.step, in).size()), c.outputs) << c.step;
  }
}

TEST(PolyphaseFilter, ConstantInputGivesEachPhaseItsSum) {
  constexpr float kLevel = 1000.0f;
  for (int step : {64, -63}) {
    const int period = std::abs(step);
    const std::vector<float> in(static_cast<size_t>(kPrime + 3 * period), kLevel);
    const std::vector<float> out = RunWhole(step, in);
    // The second cycle sees only the constant.
    const int cycleOutputs = step > 0 ? 63 : 64;
    const std::vector<int> phases = CyclePhases(step);
    for (int j = 0; j < cycleOutputs; ++j) {
      EXPECT_NEAR(out[static_cast<size_t>(cycleOutputs + j)], kLevel * PhaseSum(phases[static_cast<size_t>(j)]), 2e-3)
          << step << " output " << j;
    }
  }
}

TEST(PolyphaseFilter, SlowSineComesOutAtTheScheduledPositions) {
  // Each phase delays a slow sine by its centroid and scales it by its sum;
  // a phase out of place, a missing drop or repeat shifts outputs by a
  // sample (0.6 % of the amplitude here).
  constexpr double kPeriod = 1000.0;
  constexpr double kAmplitude = 10000.0;
  for (int step : {64, -63}) {
    const int period = std::abs(step);
    const int cycles = 6;
    const std::vector<float> in = vxscene::Tone(1.0, kPeriod, kPrime + cycles * period, kAmplitude);
    const std::vector<float> out = RunWhole(step, in);
    const std::vector<int> phases = CyclePhases(step);
    const std::vector<double> positions = CyclePositions(step);
    const size_t perCycle = phases.size();
    ASSERT_EQ(out.size(), perCycle * cycles);
    double worst = 0.0;
    for (int c = 1; c < cycles; ++c) {  // the first cycle still sees the priming zeros
      for (size_t j = 0; j < perCycle; ++j) {
        const double position = kPrime + c * period + positions[j];
        const double want = kAmplitude * std::sin(2.0 * std::numbers::pi * position / kPeriod);
        const double got = out[c * perCycle + j] / PhaseSum(phases[j]);
        worst = std::max(worst, std::abs(got - want));
      }
    }
    EXPECT_LT(worst / kAmplitude, 1e-3) << step;
  }
}

TEST(PolyphaseFilter, AnySplitGivesTheSameOutput) {
  for (int step : {64, -63}) {
    const std::vector<float> in = vxscene::Noise(kPrime + 5 * 64 + 7, 20000.0, 11u);
    const std::vector<float> whole = RunWhole(step, in);
    for (uint32_t seed : {1u, 2u, 3u}) {
      const std::vector<int> chunks = vxtest::RandomSplit(static_cast<int>(in.size()), 40, 0, seed);
      EXPECT_EQ(RunChunks(step, in, chunks), whole) << step << " seed " << seed;
    }
    const std::vector<int> singles(in.size(), 1);
    EXPECT_EQ(RunChunks(step, in, singles), whole) << step << " one sample per call";
  }
}

TEST(PolyphaseFilter, SplitAtTheEndOfACycleConsumesTheLastInputNextCall) {
  // 12 to prime and 63 inputs make 63 outputs; the cycle's 64th input waits.
  const std::vector<float> in = vxscene::Noise(kPrime + 64 + 20, 5000.0, 4u);
  CVXPolyphaseFilter filter;
  filter.Reset(64);
  std::vector<float> out(200);
  EXPECT_EQ(filter.Process(in.data(), kPrime + 63, out.data(), 200), 63);
  EXPECT_EQ(filter.skipPending, 1);
  EXPECT_EQ(filter.Process(in.data() + kPrime + 63, 21, out.data() + 63, 137), 20);
  out.resize(83);
  EXPECT_EQ(out, RunWhole(64, in));
}

TEST(PolyphaseFilter, FirstCallShorterThanThePrimingCarriesOver) {
  for (int step : {64, -63}) {
    const std::vector<float> in = vxscene::Noise(100, 5000.0, 8u);
    // Exactly sized pieces: reading past them is caught by the sanitizers.
    const std::vector<int> chunks = {5, 4, 2, 89};
    const std::vector<float> whole = RunWhole(step, in);
    EXPECT_EQ(RunChunks(step, in, chunks), whole) << step;

    CVXPolyphaseFilter filter;
    filter.Reset(step);
    std::vector<float> piece(in.begin(), in.begin() + 5);
    float out[16];
    EXPECT_EQ(filter.Process(piece.data(), 5, out, 16), 0);
    EXPECT_EQ(filter.primed, 0);
  }
}

TEST(PolyphaseFilter, ResetRestartsThePriming) {
  const std::vector<float> in = vxscene::Noise(300, 5000.0, 9u);
  CVXPolyphaseFilter filter;
  filter.Reset(64);
  std::vector<float> scratch(400);
  filter.Process(in.data(), 137, scratch.data(), 400);
  filter.Reset(-63);
  std::vector<float> out(400);
  const int n = filter.Process(in.data(), 300, out.data(), 400);
  out.resize(static_cast<size_t>(n));
  EXPECT_EQ(out, RunWhole(-63, in));
}

TEST(PolyphaseFilter, OutputsAreClampedToSixteenBitScale) {
  for (float level : {30000.0f, -30000.0f}) {
    const std::vector<float> in(static_cast<size_t>(kPrime + 128), level);
    const std::vector<float> out = RunWhole(64, in);
    // Phase 2 (sum 1.119) of the second cycle exceeds full scale; phase 0
    // (0.881) stays below it.
    EXPECT_EQ(out[63 + 40], std::copysign(32767.0f, level));
    EXPECT_NEAR(out[63 + 5], level * PhaseSum(0), 0.1);
  }
}

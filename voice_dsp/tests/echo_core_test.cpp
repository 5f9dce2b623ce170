/*
 * Tests the echo core's band layout, its block timing, its far-end activity flags, how deeply it
 * cancels echo, and its fallback when it cannot be built. MakeCore builds a core with reference
 * suppression off and the residual stages optional. RunCore drives ProcessBlock with cycling block
 * sizes and joins the outputs. Latency is the fixed offset between an input sample and the output
 * sample that answers it, and ERLE measurements use it to line the microphone up with the output.
 * The last two tests check that a core which was never built copies the microphone to the output
 * sample for sample.
 */
#include "echo_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_refusal.h"
#include "echo_scene.h"
#include "signals.h"
#include "test_signals.h"

namespace {

// The x86 build runs its tests under an emulator at a tenth of the speed:
// the long simulations there cover less time.
#if defined(_WIN32) && !defined(_WIN64)
constexpr double kWideErleSeconds = 12.0;
#else
// Elsewhere the wide-rate ERLE run is as long as the 8000 Hz one.
constexpr double kWideErleSeconds = 30.0;
#endif

// A core configured as the voice engine configures it; the two residual
// stages can be switched off to judge the adaptive filters alone.
std::unique_ptr<CVXEchoCore> MakeCore(int rate, int delay, bool residualStages = true) {
  auto core = std::make_unique<CVXEchoCore>(rate, delay, 0);
  // Reference suppression is off in every core these tests build, whether or not the residual
  // stages run.
  core->refAnalysis.suppression = 0;
  for (int b = 0; b < core->bands; ++b) {
    // With residual scaling off in every band and the post filter disabled, only the adaptive
    // filters act on the signal; LastErle compares this against the full chain.
    core->bandFilters[b]->residualScaling = residualStages ? 1 : 0;
  }
  core->postFilter->enabled = residualStages ? 1 : 0;
  return core;
}

// Runs mic and ref through the core in blocks of the given sizes (cycled).
std::vector<float> RunCore(CVXEchoCore& core, std::vector<float> mic, std::vector<float> ref,
                           const std::vector<int>& blocks) {
  std::vector<float> out;
  // ProcessBlock writes to scratch space of kEchoBlockLimit floats. Only the m samples it reports
  // are kept, and m need not equal n because output comes out in whole hops.
  std::vector<float> work(kEchoBlockLimit);
  size_t at = 0;
  for (size_t k = 0; at < mic.size(); ++k) {
    // The last call is clipped to what remains: 1000 samples with blocks {512, 248} are fed as
    // 512, 248, then 240.
    const int n = static_cast<int>(std::min(static_cast<size_t>(blocks[k % blocks.size()]), mic.size() - at));
    const int m = core.ProcessBlock(mic.data() + at, ref.data() + at, n, work.data());
    out.insert(out.end(), work.begin(), work.begin() + m);
    at += static_cast<size_t>(n);
  }
  return out;
}

// Output sample i answers input sample i - Latency.
int Latency(const CVXEchoCore& core) { return 2 * core.halfLength - core.hop; }

// One expected layout per rate: band count, hop, half length and the ordered list of bands the
// core watches.
struct LayoutCase {
  int rate;
  int bands;
  int hop;
  int halfLength;
  std::vector<int> watch;
};

// Used by gtest to name a failing parameter; only the rate is printed.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class EchoCoreLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Rates 8000 and 11025 give 16 bands with hop 8, and the higher rates give 32 with hop 16. The
// window length is 1000 at every listed rate, and band filters are numbered from 1 with taps from
// TapsFor.
TEST_P(EchoCoreLayoutTest, BandsHopAndWatchBandsFollowTheRate) {
  const LayoutCase& c = GetParam();
  auto core = MakeCore(c.rate, 0);
  ASSERT_TRUE(core->Built());
  EXPECT_EQ(core->bands, c.bands);
  EXPECT_EQ(core->hop, c.hop);
  EXPECT_EQ(core->halfLength, c.halfLength);
  EXPECT_EQ(std::vector<int>(core->watchBands, core->watchBands + core->watchCount), c.watch);
  EXPECT_EQ(core->windowLength, 1000);
  for (int b = 0; b < core->bands; ++b) {
    EXPECT_EQ(core->bandFilters[b]->band, b + 1);
    EXPECT_EQ(core->bandFilters[b]->taps, CVXEchoBandFilter::TapsFor(b + 1, c.bands));
  }
  // Every band ring starts with the banks' initial value.
  EXPECT_EQ(core->micBandRings[0]->Count(), 1);
  EXPECT_EQ(core->refBandRings[c.bands - 1]->Count(), 1);
}

// The watch lists differ within a layout too: the 8000 and 16000 lists begin at a top band, while
// 11025, 22050 and 24000 begin at band 1 and end at band 5.
INSTANTIATE_TEST_SUITE_P(Rates, EchoCoreLayoutTest,
                         ::testing::Values(LayoutCase{8000, 16, 8, 64, {14, 2, 13, 3, 12, 4, 11, 7}},
                                           LayoutCase{11025, 16, 8, 64, {1, 14, 2, 13, 3, 5}},
                                           LayoutCase{16000, 32, 16, 128, {30, 2, 29, 3, 28, 4, 27, 7}},
                                           LayoutCase{22050, 32, 16, 128, {1, 30, 2, 29, 3, 5}},
                                           LayoutCase{24000, 32, 16, 128, {1, 30, 2, 29, 3, 5}}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

struct DelayCase {
  int rate;
  int delay;
  int frames;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.delay << " samples at " << c.rate << " Hz"; }

class EchoCoreDelayTest : public ::testing::TestWithParam<DelayCase> {};

// The frame count is checked twice, once from DelayToFrames and once as stored by the constructor.
TEST_P(EchoCoreDelayTest, DelayToFramesKeepsTheMarginAhead) {
  const DelayCase c = GetParam();
  auto core = MakeCore(c.rate, c.delay);
  EXPECT_EQ(core->DelayToFrames(c.delay), c.frames);
  EXPECT_EQ(core->delayFrames, c.frames);
  // The delayed reference rings start with that many zeros.
  EXPECT_EQ(core->delayedRefRings[0]->Count(), c.frames);
}

// The table does not grow steadily with the delay. At 8000 Hz, 40 samples give 4 frames but 48
// give 2, and at 24000 Hz, 300 give 18 but 304 give 1, so any change to DelayToFrames must keep
// every listed pair.
INSTANTIATE_TEST_SUITE_P(Table, EchoCoreDelayTest,
                         ::testing::Values(DelayCase{8000, 0, 0}, DelayCase{8000, 40, 4}, DelayCase{8000, 48, 2},
                                           DelayCase{8000, 100, 8}, DelayCase{8000, 1000, 120},
                                           DelayCase{16000, 1000, 49}, DelayCase{16000, 200, 12},
                                           DelayCase{24000, 1000, 44}, DelayCase{24000, 300, 18},
                                           DelayCase{24000, 304, 1}, DelayCase{22050, 0, 0}),
                         [](const auto& info) {
                           // Names such as Rate8000Delay40 must be unique, so each (rate, delay)
                           // pair may appear only once.
                           return "Rate" + std::to_string(info.param.rate) + "Delay" + std::to_string(info.param.delay);
                         });

class EchoCoreRateTest : public ::testing::TestWithParam<int> {};

TEST_P(EchoCoreRateTest, EveryInputHopYieldsOneOutputHopAfterTheBankLatency) {
  const int rate = GetParam();
  // With the residual stages off, the impulse reaches the output shaped only by the analysis and
  // synthesis banks.
  auto core = MakeCore(rate, 0, false);
  // A lone impulse in a silent microphone, the reference silent too.
  std::vector<float> mic(4000, 0.0f);
  const int at = 300;
  mic[at] = 1000.0f;
  const std::vector<float> ref(mic.size(), 0.0f);
  std::vector<float> out;
  std::vector<float> work(kEchoBlockLimit);
  int fed = 0;
  // Cutting the 4000 samples into blocks of varying size makes hop boundaries fall inside calls.
  for (int n : vxtest::RandomSplit(static_cast<int>(mic.size()), 700, 1, 21)) {
    const int m = core->ProcessBlock(mic.data() + fed, const_cast<float*>(ref.data()) + fed, n, work.data());
    fed += n;
    out.insert(out.end(), work.begin(), work.begin() + m);
    // Whole hops come out as soon as they are complete, the first one less.
    ASSERT_EQ(static_cast<int>(out.size()), fed / core->hop * core->hop) << fed;
  }
  const auto peak =
      std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  // At 8000 Hz the impulse at 300 must peak at 300 + (2 * 64 - 8) = 420.
  EXPECT_EQ(peak - out.begin(), at + Latency(*core));
  // The banks return the impulse at about 98 percent of its size.
  EXPECT_NEAR(*peak, 984.0f, 10.0f);
}

TEST_P(EchoCoreRateTest, WhatDoesNotFitComesOutFirstInTheNextCall) {
  const int rate = GetParam();
  const std::vector<float> ref = vxscene::Noise(2048, 3000.0, 22);
  const std::vector<float> mic = vxscene::Noise(2048, 1000.0, 23);
  auto whole = MakeCore(rate, 0);
  // Run in whole 512-sample calls, this is the reference output that the split run must match
  // exactly.
  const std::vector<float> expected = RunCore(*whole, mic, ref, {512});

  auto core = MakeCore(rate, 0);
  std::vector<float> m = mic;
  std::vector<float> r = ref;
  // Room for the carried samples on top of later calls' own output.
  std::vector<float> out(3 * kEchoBlockLimit);
  // The output is capped at 100 samples, so the other 412 of this call's 512 are held in the carry
  // ring.
  int produced = core->ProcessFrames(m.data(), r.data(), 512, out.data(), 100);
  EXPECT_EQ(produced, 100);
  EXPECT_EQ(core->carryRing.Count(), 512 - 100);
  for (int at = 512; at < 2048; at += 512) {
    // Each later call first writes out what was carried, so the concatenated output matches the
    // uncapped run float for float.
    produced += core->ProcessBlock(m.data() + at, r.data() + at, 512, out.data() + produced);
  }
  ASSERT_EQ(produced, static_cast<int>(expected.size()));
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + produced), expected);
}

TEST_P(EchoCoreRateTest, ASilentReferenceIsInactiveAndAJumpIsActiveAtOnce) {
  const int rate = GetParam();
  auto core = MakeCore(rate, 0);
  const int hop = core->hop;
  std::vector<float> mic(static_cast<size_t>(hop), 0.0f);
  std::vector<float> ref(static_cast<size_t>(hop), 0.0f);
  std::vector<float> out(kEchoBlockLimit);
  // One hop per call, so each flag can be watched as the band filters take it.
  for (int k = 0; k < 1500; ++k) {
    core->ProcessBlock(mic.data(), ref.data(), hop, out.data());
    ASSERT_EQ(core->bandFilters[0]->farActive, 0) << k;
  }
  const std::vector<float> loud = vxscene::Noise(hop * 60, 8000.0, 24);
  bool seen = false;
  // The loop stops at the first hop in which band 0 turns active; at most 60 hops of loud noise
  // are allowed.
  for (int k = 0; k < 60 && !seen; ++k) {
    ref.assign(loud.begin() + k * hop, loud.begin() + (k + 1) * hop);
    core->ProcessBlock(mic.data(), ref.data(), hop, out.data());
    seen = core->bandFilters[0]->farActive != 0;
  }
  EXPECT_TRUE(seen);
  // In that same hop every other band must already be flagged active.
  for (int b = 1; b < core->bands; ++b) {
    EXPECT_EQ(core->bandFilters[b]->farActive, 1);
  }
}

TEST_P(EchoCoreRateTest, AStationaryFarEndIsJudgedInactive) {
  const int rate = GetParam();
  auto core = MakeCore(rate, 0);
  const int total = 12 * rate;
  const std::vector<float> ref = vxscene::Noise(total, 3000.0, 25);
  const std::vector<float> mic(ref.size(), 0.0f);
  std::vector<float> out(kEchoBlockLimit);
  int activeHops = 0;
  const int block = 16;
  // Each 16-sample call is two hops at 8000 Hz and one at 24000 Hz. The flag is read once per call
  // over the last 2 s, and any nonzero reading fails the test.
  for (int at = 0; at < total; at += block) {
    core->ProcessBlock(const_cast<float*>(mic.data()) + at, const_cast<float*>(ref.data()) + at, block, out.data());
    if (at >= total - 2 * rate) {
      activeHops += core->bandFilters[0]->farActive;
    }
  }
  EXPECT_EQ(activeHops, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoCoreRateTest, ::testing::Values(8000, 24000),
                         [](const auto& info) { return "Rate" + std::to_string(info.param); });

struct ErleCase {
  int rate;
  double seconds;
};

void PrintTo(const ErleCase& c, std::ostream* os) { *os << c.seconds << " s at " << c.rate << " Hz"; }

class EchoCoreErleTest : public ::testing::TestWithParam<ErleCase> {};

// ERLE over the last 5 s of a speech-like far end through a small room.
double LastErle(int rate, double seconds, bool residualStages) {
  const int total = static_cast<int>(seconds * rate);
  // An echo delay of 25 ms: 200 samples at 8000 Hz and 600 at 24000 Hz.
  const int delay = rate / 40;
  const std::vector<float> far = vxscene::SpeechLikeFarEnd(rate, total, 3000.0, 7);
  const std::vector<float> path = vxscene::RoomEchoPath(rate, delay, 0.5, 80.0, 40.0, 11);
  std::vector<float> mic = vxscene::Convolve(far, path);
  // Weak near-end noise keeps the microphone from being pure echo.
  const std::vector<float> near = vxscene::Noise(total, 2.0, 12);
  for (int i = 0; i < total; ++i) {
    mic[i] += near[i];
  }
  auto core = MakeCore(rate, delay, residualStages);
  // Cycling large and tiny calls checks that the cancellation does not depend on block size.
  const std::vector<float> out = RunCore(*core, mic, far, {512, 248, 2048, 8});
  for (float v : out) {
    EXPECT_TRUE(std::isfinite(v));
  }
  const int window = 5 * rate;
  const int end = static_cast<int>(out.size());
  // Output sample i answers microphone sample i - Latency, so the microphone window starts Latency
  // earlier than the output window.
  return vxscene::Erle(mic.data() + end - window - Latency(*core), out.data() + end - window, window);
}

TEST_P(EchoCoreErleTest, TheAdaptiveFiltersAloneCancelAtLeastFifteenDecibels) {
  const ErleCase c = GetParam();
  const double alone = LastErle(c.rate, c.seconds, false);
  const double full = LastErle(c.rate, c.seconds, true);
  std::printf("ERLE at %d Hz over the last 5 s of %.0f s: %.1f dB filters alone, %.1f dB with residual stages\n",
              c.rate, c.seconds, alone, full);
  // The recorded properties are truncated to whole decibels.
  RecordProperty("erle_filters_db", static_cast<int>(alone));
  RecordProperty("erle_full_db", static_cast<int>(full));
  // The adaptive filters alone must reach 15 dB, and adding the residual stages must never lower
  // the ERLE.
  EXPECT_GE(alone, 15.0);
  EXPECT_GE(full, alone);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoCoreErleTest,
                         ::testing::Values(ErleCase{8000, 30.0}, ErleCase{24000, kWideErleSeconds}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

TEST(EchoCoreTest, DigitalSilenceThenFarEndActivityStaysFinite) {
  const int rate = 8000;
  const int delay = 200;
  // Silence on both sides, then talk whose pauses are digital silence, then a
  // tone burst that leaves most reference bands silent.
  std::vector<float> far(static_cast<size_t>(3 * rate), 0.0f);
  std::vector<float> talk = vxscene::SpeechLikeFarEnd(rate, 8 * rate, 3000.0, 31);
  for (float& v : talk) {
    v = std::fabs(v) < 50.0f ? 0.0f : v;
  }
  far.insert(far.end(), talk.begin(), talk.end());
  far.insert(far.end(), static_cast<size_t>(2 * rate), 0.0f);
  const std::vector<float> tone = vxscene::Tone(1000.0, rate, 6 * rate, 6000.0);
  far.insert(far.end(), tone.begin(), tone.end());
  // The microphone carries echo only, with no near noise, so the silent stretches stay exactly
  // zero at both inputs.
  const std::vector<float> mic = vxscene::Convolve(far, vxscene::RoomEchoPath(rate, delay, 0.5, 80.0, 40.0, 32));

  for (bool residualStages : {false, true}) {
    auto core = MakeCore(rate, delay, residualStages);
    const std::vector<float> out = RunCore(*core, mic, far, {1024});
    // 152000 samples is a whole number of hops, so the output is as long as the input.
    ASSERT_EQ(out.size(), mic.size());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
    for (int b = 0; b < core->bands; ++b) {
      const CVXEchoBandFilter& f = *core->bandFilters[b];
      // The band filters' adaptive state must also stay finite after the all-zero stretches.
      EXPECT_TRUE(std::isfinite(f.stepScale) && std::isfinite(f.gainSmooth) && std::isfinite(f.ratioFloor)) << b;
    }
    // The tone's echo is still cancelled at the end.
    const int window = rate;
    const int end = static_cast<int>(out.size());
    // Over the last second, during the tone, the echo must be at least 10 dB down.
    EXPECT_GT(vxscene::Erle(mic.data() + end - window - Latency(*core), out.data() + end - window, window), 10.0);
  }
}

void ExpectPassThrough(CVXEchoCore& core) {
  // An unbuilt core must return exactly the 256 samples it was given, copied from the microphone
  // unchanged.
  EXPECT_FALSE(core.Built());
  std::vector<float> mic = vxscene::Noise(256, 1000.0, 33);
  std::vector<float> ref(256, 0.0f);
  std::vector<float> out(kEchoBlockLimit);
  ASSERT_EQ(core.ProcessBlock(mic.data(), ref.data(), 256, out.data()), 256);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 256), mic);
}

TEST(EchoCoreTest, WithoutItsMemoryTheCorePassesTheMicrophoneThrough) {
  // When allocations cannot be made to fail here, there is no failure path to test.
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap serves every request";
  }
  std::unique_ptr<CVXEchoCore> core;
  {
    // Allocations are refused only while the core is constructed. The later pass-through shows
    // that the core stays unbuilt once memory is available again.
    AllocRefusal refusal;
    core = std::make_unique<CVXEchoCore>(8000, 0, 0);
  }
  ExpectPassThrough(*core);
}

TEST(EchoCoreTest, ARateBetweenTheLayoutsPassesTheMicrophoneThrough) {
  // The 16 kHz watch list names wide-layout bands, which a narrow core lacks.
  CVXEchoCore core(14000, 0, 0);
  ExpectPassThrough(core);
}

}  // namespace

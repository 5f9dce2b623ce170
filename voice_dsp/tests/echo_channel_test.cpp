#include "echo_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "echo_probe.h"
#include "echo_scene.h"
#include "signals.h"

namespace {

// Runs no thread: the test steps the worker and runs the delay measurement
// when it chooses.
class ManualThreads : public CVXEchoThreadStarter {
 public:
  bool Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority, vxrt::Thread** thread) override {
    *thread = nullptr;
    if (priority == vxrt::ThreadPriority::TimeCritical) {
      ++workerStarts;
      return workerRuns;
    }
    EXPECT_EQ(priority, vxrt::ThreadPriority::BelowNormal);
    ++delayStarts;
    delayProc = proc;
    delayArg = arg;
    return true;
  }
  void RunDelay() {
    ASSERT_NE(delayProc, nullptr);
    delayProc(delayArg);
  }

  bool workerRuns = true;
  int workerStarts = 0;
  int delayStarts = 0;
  vxrt::ThreadProc delayProc = nullptr;
  void* delayArg = nullptr;
};

// A channel as the engine builds it, on manual threads; `clock` null reads
// the platform's counter.
struct Rig {
  Rig(int rate, int probeMode, bool workerRuns = true, const CVXEchoClock* clock = nullptr) {
    threads.workerRuns = workerRuns;
    channel = new CVXEchoChannel(rate, -1, 1, 1, 16, probeMode, 0, &threads, clock);
    channel->highPassMic = 0;
    channel->StartWorker();
    if (probeMode != 0) {
      channel->delayOffset = rate == 8000 ? -8 : -2;
    }
  }
  ~Rig() { delete channel; }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Near(const std::vector<float>& x) { channel->PushNearEnd(x.data(), static_cast<int>(x.size())); }
  void Far(const std::vector<float>& x) { channel->PushFarEnd(x.data(), static_cast<int>(x.size())); }
  std::vector<float> PullNear(int count) {
    std::vector<float> out(static_cast<size_t>(count));
    out.resize(static_cast<size_t>(channel->PullNearEnd(out.data(), count)));
    return out;
  }
  std::vector<float> PullFar(int count) {
    std::vector<float> out(static_cast<size_t>(count));
    out.resize(static_cast<size_t>(channel->PullFarEnd(out.data(), count)));
    return out;
  }
  void Drain() {
    while (channel->WorkerStep() != 0) {
    }
  }
  // Probe mode: starts the calibration (near end first) and captures
  // `nearSamples` while the far end feeds `farSamples`, both in blocks.
  void Calibrate(int nearSamples, int farSamples, int block) {
    Near(std::vector<float>(1, 0.0f));
    PullNear(1);
    for (int fed = 0; fed < farSamples; fed += block) {
      Far(std::vector<float>(static_cast<size_t>(std::min(block, farSamples - fed)), 500.0f));
    }
    PullFar(farSamples);
    for (int got = 0; got < nearSamples; got += block) {
      Near(std::vector<float>(static_cast<size_t>(std::min(block, nearSamples - got)), 700.0f));
      PullNear(block);
    }
    threads.RunDelay();
  }

  ManualThreads threads;
  CVXEchoChannel* channel;
};

std::vector<float> Ramp(int count, float first) {
  std::vector<float> x(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    x[static_cast<size_t>(i)] = first + static_cast<float>(i);
  }
  return x;
}

TEST(EchoChannelTest, CaptureLengthFollowsTheRate) {
  const std::vector<std::pair<int, int>> table = {{8000, 1600},   {8001, 2200},   {12000, 2200}, {16000, 3200},
                                                  {22050, 4400},  {24000, 4400},  {32000, 6400}, {44100, 8800},
                                                  {48000, 9600},  {96000, 19200}, {96001, 38400}};
  for (const auto& [rate, samples] : table) {
    EXPECT_EQ(EchoCaptureLength(rate), samples) << rate << " Hz";
  }
}

struct SizeCase {
  int rate;
  int probeMode;
  int captureLength;
  int probeLength;
  int probeLead;  // probe - probeBuffer
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.rate << " Hz, probe mode " << c.probeMode; }

class EchoChannelSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EchoChannelSizeTest, CalibrationBuffersFollowRateAndMode) {
  const SizeCase c = GetParam();
  Rig rig(c.rate, c.probeMode);
  const CVXEchoChannel& ch = *rig.channel;
  EXPECT_EQ(ch.captureLength, c.captureLength);
  EXPECT_EQ(ch.probeLength, c.probeLength);
  EXPECT_EQ(ch.captureTotal, c.captureLength + c.probeLength);
  EXPECT_EQ(ch.probe - ch.probeBuffer, c.probeLead);
  EXPECT_EQ(ch.fadeCountdown, c.rate / 4);
  ASSERT_NE(ch.core, nullptr);
  EXPECT_EQ(ch.core->rate, c.rate);
  if (c.probeMode != 0 && c.rate == 8000) {
    EXPECT_EQ(ch.probe[0], static_cast<float>(kEchoProbe8k[0]));
    EXPECT_EQ(ch.probe[2617], static_cast<float>(kEchoProbe8k[2617]));
  }
  EXPECT_EQ(ch.nearRing->capacity, CVXEchoChannel::kRingGrownSlots);
  EXPECT_EQ(rig.threads.workerStarts, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, EchoChannelSizeTest,
                         ::testing::Values(SizeCase{8000, 1, 1600, 2618, 0}, SizeCase{8000, 0, 1600, 2560, 0},
                                           SizeCase{24000, 0, 4400, 7040, 0}, SizeCase{24000, 1, 4400, 7734, 120}),
                         [](const auto& info) {
                           return "Rate" + std::to_string(info.param.rate) + "Mode" +
                                  std::to_string(info.param.probeMode);
                         });

TEST(EchoChannelTest, NothingFlowsBeforeTheWorkerStarts) {
  ManualThreads threads;
  CVXEchoChannel channel(8000, -1, 1, 1, 16, 1, 0, &threads);
  std::vector<float> x(80, 1000.0f);
  channel.PushNearEnd(x.data(), 80);
  channel.PushFarEnd(x.data(), 80);
  EXPECT_EQ(channel.PullNearEnd(x.data(), 80), 0);
  EXPECT_EQ(channel.PullFarEnd(x.data(), 80), 0);
  EXPECT_EQ(channel.nearStarted, 0);
  channel.StartWorker();
  channel.StartWorker();
  EXPECT_EQ(threads.workerStarts, 1);
}

TEST(EchoChannelTest, ProbeModePlaysTheProbeThenSilenceOnceTheNearEndRuns) {
  Rig rig(8000, 1);
  // Before the near end has pushed, the far end plays as it is.
  rig.Far(Ramp(80, 1.0f));
  EXPECT_EQ(rig.PullFar(80), Ramp(80, 1.0f));
  EXPECT_EQ(rig.channel->farStarted, 0);
  // Before the far end has started, the microphone passes unchanged.
  rig.Near(Ramp(80, 5.0f));
  EXPECT_EQ(rig.PullNear(80), Ramp(80, 5.0f));
  std::vector<float> played;
  for (int i = 0; i < 40; ++i) {
    rig.Far(std::vector<float>(100, 1234.0f));
    const std::vector<float> got = rig.PullFar(100);
    EXPECT_EQ(got.size(), 100u);
    played.insert(played.end(), got.begin(), got.end());
  }
  EXPECT_EQ(rig.channel->farStarted, 1);
  EXPECT_EQ(rig.channel->farCount, 4000);
  const std::vector<float> probe(kEchoProbe8k, kEchoProbe8k + kEchoProbeLength);
  EXPECT_EQ(std::vector<float>(played.begin(), played.begin() + kEchoProbeLength), probe);
  EXPECT_TRUE(std::all_of(played.begin() + kEchoProbeLength, played.end(), [](float v) { return v == 0.0f; }));
  // Nothing reaches the worker's reference while calibrating.
  EXPECT_EQ(rig.channel->refRing->Count(), 0);
}

TEST(EchoChannelTest, TheMicrophoneIsSilentFromTheFarEndsStartUntilCalibrationEnds) {
  Rig rig(8000, 1);
  rig.Near(std::vector<float>(80, 900.0f));
  EXPECT_EQ(rig.PullNear(80), std::vector<float>(80, 900.0f));
  rig.Far(std::vector<float>(80, 0.0f));
  int captured = 0;
  // 4218 = 52 x 80 + 58: the 53rd block completes the capture.
  for (int block = 1; block <= 60; ++block) {
    rig.Near(std::vector<float>(80, 900.0f));
    captured += 80;
    EXPECT_EQ(rig.threads.delayStarts, captured >= 4218 ? 1 : 0) << "block " << block;
    const std::vector<float> out = rig.PullNear(80);
    EXPECT_EQ(out, std::vector<float>(80, 0.0f)) << "block " << block;
  }
  EXPECT_EQ(rig.channel->captureFill, 4218);
  EXPECT_EQ(rig.channel->nearCount, 4800);
  EXPECT_EQ(rig.channel->captureBuffer[4217], 900.0f);
  EXPECT_EQ(rig.channel->calibrating, 1);
  EXPECT_TRUE(rig.channel->HoldsCalibration());
  rig.threads.RunDelay();
  EXPECT_EQ(rig.channel->calibrating, 0);
  EXPECT_FALSE(rig.channel->HoldsCalibration());
  EXPECT_EQ(rig.threads.delayStarts, 1);
}

struct RecordingCase {
  float amplitude;  // a square wave of +-amplitude: peak-to-peak 2 x amplitude
  bool starts;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << "peak-to-peak " << 2.0f * c.amplitude; }

class EchoChannelRecordingTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(EchoChannelRecordingTest, RecordingStartsOnTheFirstLoudBlockOnly) {
  const RecordingCase c = GetParam();
  Rig rig(8000, 0);
  std::vector<float> far(80);
  for (size_t i = 0; i < far.size(); ++i) {
    far[i] = (i % 2 == 0 ? 1.0f : -1.0f) * c.amplitude;
  }
  const std::vector<float> mic = Ramp(80, 100.0f);
  for (int i = 0; i < 20; ++i) {
    rig.Near(mic);
    rig.Far(far);
    // The far end always plays as it is.
    EXPECT_EQ(rig.PullFar(80), far);
    const std::vector<float> out = rig.PullNear(80);
    if (!c.starts || i == 0) {
      EXPECT_EQ(out, mic) << "block " << i;
    } else {
      EXPECT_EQ(out, std::vector<float>(80, 0.0f)) << "block " << i;
    }
  }
  EXPECT_EQ(rig.channel->farStarted, c.starts ? 1 : 0);
  EXPECT_EQ(rig.channel->calibrating, 1);
  EXPECT_EQ(rig.channel->probePos, c.starts ? 1600 : 0);
  if (c.starts) {
    EXPECT_EQ(rig.channel->probe[1599], far[1599 % 80]);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EchoChannelRecordingTest,
                         ::testing::Values(RecordingCase{1499.5f, false}, RecordingCase{1500.0f, true},
                                           RecordingCase{0.0f, false}),
                         [](const auto& info) { return "Amplitude" + std::to_string(int(info.param.amplitude)); });

TEST(EchoChannelTest, AfterCalibrationTheMicrophoneCatchesUpWithZeros) {
  Rig rig(8000, 1);
  rig.Calibrate(4218, 4300, 100);
  ASSERT_EQ(rig.channel->calibrating, 0);
  ASSERT_EQ(rig.channel->nearCount, 4218);
  ASSERT_EQ(rig.channel->farCount, 4300);
  rig.Near(Ramp(200, 1.0f));
  // 82 samples give way to silence; the rest wait for the worker.
  EXPECT_EQ(rig.PullNear(400), std::vector<float>(82, 0.0f));
  EXPECT_EQ(rig.channel->nearRing->Count(), 118);
  EXPECT_EQ(rig.channel->nearCount, 4300);
  // The far end is not delayed: every sample is played and referenced.
  rig.Far(Ramp(118, 1.0f));
  EXPECT_EQ(rig.PullFar(400), Ramp(118, 1.0f));
  EXPECT_EQ(rig.channel->refRing->Count(), 118);
  EXPECT_EQ(rig.channel->farCount, 4300);
  rig.channel->active = 0;
  rig.Drain();
  // 112 aligned samples (a multiple of 8), unfaded by the gain 0.1 first.
  const std::vector<float> out = rig.PullNear(400);
  ASSERT_EQ(out.size(), 112u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], (83.0f + static_cast<float>(i)) * 0.1f);
  }
}

TEST(EchoChannelTest, AfterCalibrationTheFarEndCatchesUpWithZeros) {
  Rig rig(8000, 1);
  rig.Calibrate(4300, 4218, 100);
  ASSERT_EQ(rig.channel->farCount, 4218);
  rig.Far(Ramp(100, 1.0f));
  std::vector<float> expected(82, 0.0f);
  const std::vector<float> rest = Ramp(18, 83.0f);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(rig.PullFar(400), expected);
  EXPECT_EQ(rig.channel->refRing->Count(), 18);
  EXPECT_EQ(rig.channel->farCount, 4300);
}

TEST(EchoChannelTest, TheOutputFadesInAfterCalibration) {
  const int rate = 8000;
  Rig rig(rate, 1);
  rig.Calibrate(4218, 4218, 100);
  rig.channel->active = 0;
  const float v = 1000.0f;
  std::vector<float> out;
  bool finished = false;
  // About 15000 fade steps of 8 samples.
  for (int period = 0; period < 1700 && !finished; ++period) {
    rig.Far(std::vector<float>(80, 0.0f));
    rig.PullFar(80);
    rig.Near(std::vector<float>(80, v));
    rig.Drain();
    const std::vector<float> got = rig.PullNear(80);
    out.insert(out.end(), got.begin(), got.end());
    finished = rig.channel->fadeIn == 0;
  }
  ASSERT_TRUE(finished);
  const float g1 = 1.0f - (1.0f - 0.1f) * 0.9997f;
  const float g2 = 1.0f - (1.0f - g1) * 0.9997f;
  ASSERT_GT(out.size(), 2009u);
  EXPECT_EQ(out[0], v * 0.1f);
  EXPECT_EQ(out[rate / 4 - 1], v * 0.1f);
  EXPECT_EQ(out[rate / 4], v * g1);
  EXPECT_EQ(out[rate / 4 + 7], v * g1);
  EXPECT_EQ(out[rate / 4 + 8], v * g2);
  // The gain passes 0.99 on a step; from there on the output is the input.
  const auto first = static_cast<size_t>(std::find(out.begin(), out.end(), v) - out.begin());
  ASSERT_LT(first, out.size());
  EXPECT_EQ((first - rate / 4) % 8, 0u);
  EXPECT_LE(out[first - 1], v * 0.99f);
  EXPECT_GT(out[first - 1], v * 0.989f);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(first), out.end(), [v](float x) { return x == v; }));
  EXPECT_NEAR(static_cast<double>((first - rate / 4) / 8), 15000.0, 500.0);
}

TEST(EchoChannelTest, NoFadeWhileCalibrating) {
  Rig rig(8000, 0);
  rig.Near(std::vector<float>(80, 321.0f));
  EXPECT_EQ(rig.PullNear(80), std::vector<float>(80, 321.0f));
  EXPECT_EQ(rig.channel->fadeCountdown, 2000);
}

TEST(EchoChannelTest, ARingGrowsOnceKeepingItsOrderThenOverflowBypasses) {
  Rig rig(8000, 1);
  rig.Calibrate(4218, 4218, 100);
  rig.channel->active = 0;
  rig.channel->fadeIn = 0;
  // The worker has no reference, so the microphone waits in its ring.
  rig.Near(Ramp(4096, 0.0f));
  EXPECT_EQ(rig.channel->nearRing->Count(), 4096);
  rig.Near(Ramp(4096, 4096.0f));
  EXPECT_EQ(rig.channel->nearRing->Count(), 8192);
  EXPECT_EQ(rig.channel->overflow, 0);
  // The reference catches up; everything comes out in order.
  std::vector<float> out;
  for (int at = 0; at < 8192; at += 1024) {
    rig.Far(std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rig.PullFar(1024).size(), 1024u);
    rig.Drain();
    const std::vector<float> got = rig.PullNear(1024);
    out.insert(out.end(), got.begin(), got.end());
  }
  EXPECT_EQ(out, Ramp(8192, 0.0f));
  // The near ring is grown already: the 8193rd pending sample overflows.
  rig.Near(Ramp(8192, 0.0f));
  EXPECT_EQ(rig.channel->overflow, 0);
  rig.Near(Ramp(1, 0.0f));
  EXPECT_EQ(rig.channel->overflow, 1);
  // Pass-through from now on: the worker first hands the out ring back and
  // the block meanwhile is lost.
  rig.Near(Ramp(80, 1.0f));
  EXPECT_TRUE(rig.PullNear(80).empty());
  rig.Drain();
  rig.Near(Ramp(80, 1.0f));
  const std::vector<float> bypass = rig.PullNear(80);
  ASSERT_EQ(bypass.size(), 80u);
  EXPECT_EQ(bypass, Ramp(80, 1.0f));
  rig.Far(Ramp(80, 1.0f));
  EXPECT_EQ(rig.PullFar(80), Ramp(80, 1.0f));
  EXPECT_EQ(rig.channel->refRing->Count(), 0);
}

TEST(EchoChannelTest, WithoutAWorkerTheChannelEndsInPassThrough) {
  Rig rig(8000, 1, false);
  rig.Calibrate(4218, 4218, 100);
  for (int i = 0; i < 110 && rig.channel->overflow == 0; ++i) {
    rig.Far(std::vector<float>(80, 1.0f));
    rig.PullFar(80);
    rig.Near(std::vector<float>(80, 2.0f));
    rig.PullNear(80);
  }
  ASSERT_EQ(rig.channel->overflow, 1);
  rig.Near(std::vector<float>(80, 2.0f));
  EXPECT_EQ(rig.PullNear(80).size(), 80u);
  rig.Far(std::vector<float>(80, 1.0f));
  EXPECT_EQ(rig.PullFar(80), std::vector<float>(80, 1.0f));
}

struct FallbackCase {
  int restored;
  int expected;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << "restored " << c.restored; }

class EchoChannelFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(EchoChannelFallbackTest, ASilentCaptureKeepsAPlausibleRestoredDelay) {
  const FallbackCase c = GetParam();
  ManualThreads threads;
  CVXEchoChannel channel(8000, -1, 1, 1, 16, 1, 0, &threads);
  channel.highPassMic = 0;
  channel.StartWorker();
  channel.delay = c.restored;
  channel.delayOffset = -8;
  std::vector<float> silence(4300, 0.0f);
  std::vector<float> sink(4300);
  channel.PushNearEnd(silence.data(), 1);
  channel.PushFarEnd(silence.data(), 4300);
  channel.PushNearEnd(silence.data(), 4218);
  threads.RunDelay();
  EXPECT_EQ(channel.calibrating, 0);
  EXPECT_EQ(channel.delay, c.expected);
  EXPECT_EQ(channel.core->delayFrames, channel.core->DelayToFrames(c.expected));
  EXPECT_EQ(channel.core->delayedRefRings[0]->Count(), channel.core->delayFrames);
}

INSTANTIATE_TEST_SUITE_P(Table, EchoChannelFallbackTest,
                         ::testing::Values(FallbackCase{-1, 0}, FallbackCase{0, 0}, FallbackCase{500, 500},
                                           FallbackCase{50, 0}, FallbackCase{1001, 0}),
                         [](const auto& info) {
                           return "Restored" + std::to_string(info.index);
                         });

// The time the loop's pushes come at, in microseconds.
int64_t gLoopMicros = 0;
constexpr CVXEchoClock kLoopClock{[] { return gLoopMicros; }, [] { return int64_t{1000000}; }};

// The far end is played, heard `delay` samples later at `gain` over a little
// noise, and captured: the loop of a speaker and a microphone, run one period
// at a time on the test thread, on a clock that a period moves on by its
// length: the far end's block comes 1 ms into it, the microphone's 2 ms.
class Loopback {
 public:
  Loopback(int rate, int delay, float gain, int probeMode = 1)
      : rig(rate, probeMode, true, &kLoopClock), delay(delay), gain(gain), noise(7) {
    gLoopMicros = 0;
  }

  // The far-end blocks of periods `from` to `from + count - 1` come late, as
  // a render side whose answer was late sends them: the first one on its own
  // and the others together with the next period's block, both before that
  // period's microphone block. Meanwhile the speaker plays the far end as it
  // is, and of the answers only the last period's part is played.
  void MakeLate(int from, int count) {
    lateFrom = from;
    lateCount = count;
  }
  // The late blocks come one at a time, each answered before the next, as
  // the engine's pipe thread hands over a backlog.
  void MakeLateBlockByBlock(int from, int count) {
    MakeLate(from, count);
    blockByBlock = true;
  }
  // The microphone's blocks of periods `from` to `from + count - 1` come
  // late, as a capture that stalled and then catches up: none in those
  // periods, then two a period, each after that period's far-end block,
  // until none is due.
  void MakeNearLate(int from, int count) {
    nearLateFrom = from;
    nearLateCount = count;
  }
  // From period 1 on, the microphone stalls in a period at `chance`, as on a
  // loaded machine, and catches up two blocks a period in between.
  void MakeNearStallAtRandom(double chance, uint32_t seed) {
    stallChance = chance;
    stalls = vxscene::Xorshift(seed);
  }
  // The microphone's blocks of periods `from` to `from + count - 1` never
  // come, as from a capture effect that passed them by or a stream that
  // stopped; with `farToo` the far end sends nothing then either, and the
  // speaker is silent.
  void MakeGap(int from, int count, bool farToo) {
    gapFrom = from;
    gapCount = count;
    farGap = farToo;
  }
  // Periods `from` to `from + count - 1` each take `micros` of the engine's
  // one thread, so that the far end and the microphone fall behind
  // together; after them the engine runs its late periods back to back,
  // each taking `catchUpMicros`, until it is on time again.
  void MakeEngineSlow(int from, int count, int64_t micros, int64_t catchUpMicros = 3000) {
    slowFrom = from;
    slowCount = count;
    slowMicros = micros;
    catchUpPeriodMicros = catchUpMicros;
  }

  void Period(const float* far, int count) {
    const int p = periods++;
    const int64_t due = static_cast<int64_t>(p) * count * 1000000 / rig.channel->rate;
    const int64_t start = std::max(due, engineFree);
    engineFree = start + (p >= slowFrom && p < slowFrom + slowCount ? slowMicros : catchUpPeriodMicros);
    gLoopMicros = start + 1000;
    const bool gap = p >= gapFrom && p < gapFrom + gapCount;
    if (gap && farGap) {
      played.insert(played.end(), static_cast<size_t>(count), 0.0f);
    } else if (p >= lateFrom && p < lateFrom + lateCount) {
      held.insert(held.end(), far, far + count);
      played.insert(played.end(), far, far + count);
    } else if (!held.empty() && blockByBlock) {
      held.insert(held.end(), far, far + count);
      std::vector<float> got;
      for (size_t at = 0; at < held.size(); at += static_cast<size_t>(count)) {
        rig.Far(std::vector<float>(held.begin() + static_cast<std::ptrdiff_t>(at),
                                   held.begin() + static_cast<std::ptrdiff_t>(at) + count));
        got = rig.PullFar(count);
      }
      held.clear();
      played.insert(played.end(), got.begin(), got.end());
    } else if (!held.empty()) {
      rig.Far(std::vector<float>(held.begin(), held.begin() + count));
      rig.PullFar(count);
      std::vector<float> rest(held.begin() + count, held.end());
      rest.insert(rest.end(), far, far + count);
      held.clear();
      rig.Far(rest);
      const std::vector<float> got = rig.PullFar(static_cast<int>(rest.size()));
      played.insert(played.end(), got.end() - std::min<std::ptrdiff_t>(count, std::ssize(got)), got.end());
    } else {
      rig.channel->PushFarEnd(far, count);
      const std::vector<float> got = rig.PullFar(count);
      played.insert(played.end(), got.begin(), got.end());
    }
    std::vector<float> micBlock(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const long t = static_cast<long>(mic.size()) + i - delay;
      const float echo = t >= 0 && t < static_cast<long>(played.size()) ? gain * played[static_cast<size_t>(t)] : 0.0f;
      micBlock[static_cast<size_t>(i)] = echo + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
    }
    mic.insert(mic.end(), micBlock.begin(), micBlock.end());
    if (!gap) {
      micDue.push_back(micBlock);
    }
    gLoopMicros = start + 2000;
    const bool stalled =
        (p >= nearLateFrom && p < nearLateFrom + nearLateCount) || (p > 0 && stalls.Unit() < stallChance);
    for (int pushes = 0; !stalled && pushes < 2 && !micDue.empty(); ++pushes) {
      Near(micDue.front());
      micDue.pop_front();
    }
  }

  void Near(const std::vector<float>& micBlock) {
    rig.Near(micBlock);
    rig.Drain();
    const std::vector<float> got = rig.PullNear(2 * static_cast<int>(micBlock.size()));
    out.insert(out.end(), got.begin(), got.end());
    if (rig.threads.delayProc != nullptr && rig.channel->calibrating != 0) {
      rig.threads.RunDelay();
    }
  }

  Rig rig;
  int delay;
  float gain;
  vxscene::Xorshift noise;
  std::vector<float> played, mic, out;

 private:
  int periods = 0;
  int lateFrom = -1;
  int lateCount = 0;
  bool blockByBlock = false;
  std::vector<float> held;
  int nearLateFrom = -1;
  int nearLateCount = 0;
  double stallChance = 0.0;
  vxscene::Xorshift stalls{1};
  int gapFrom = -1;
  int gapCount = 0;
  bool farGap = false;
  int slowFrom = -1;
  int slowCount = 0;
  int64_t slowMicros = 0;
  int64_t catchUpPeriodMicros = 3000;
  int64_t engineFree = 0;
  std::deque<std::vector<float>> micDue;
};

struct LoopCase {
  int rate;
  int delay;
  int tolerance;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.delay << " samples at " << c.rate << " Hz"; }

class EchoChannelLoopbackTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(EchoChannelLoopbackTest, CalibrationMeasuresTheLoopDelayPlusTheOffset) {
  const LoopCase c = GetParam();
  Loopback loop(c.rate, c.delay, 0.4f);
  const int period = c.rate / 100;
  const std::vector<float> far = vxscene::Noise(period, 3000.0, 3);
  for (int i = 0; i < 100 && loop.rig.channel->calibrating != 0; ++i) {
    loop.Period(far.data(), period);
  }
  ASSERT_EQ(loop.rig.channel->calibrating, 0);
  EXPECT_NEAR(loop.rig.channel->delay, c.delay + loop.rig.channel->delayOffset, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoChannelLoopbackTest,
                         ::testing::Values(LoopCase{8000, 300, 0}, LoopCase{8000, 917, 0}, LoopCase{24000, 600, 2},
                                           LoopCase{22050, 451, 2}),
                         [](const auto& info) {
                           return "Rate" + std::to_string(info.param.rate) + "Delay" + std::to_string(info.param.delay);
                         });

constexpr int kLoopRate = 8000;
constexpr int kLoopPeriod = 80;

// Speech for 14 s of the loop, and `extra` periods more.
std::vector<float> LoopFarEnd(int extra = 0) {
  return vxscene::SpeechLikeFarEnd(kLoopRate, 14 * kLoopRate + extra * kLoopPeriod, 3000.0, 11);
}

// Cancels `far` played through a loop of 240 samples at 8000 Hz, set up late
// by the caller, and expects the measured delay `delay`.
void ExpectTheEchoCancelled(Loopback& loop, int delay, const std::vector<float>& far = LoopFarEnd()) {
  const int rate = kLoopRate;
  const int period = kLoopPeriod;
  const int total = static_cast<int>(far.size());
  for (int at = 0; at + period <= total; at += period) {
    loop.Period(far.data() + at, period);
    if (loop.rig.channel->calibrating == 0) {
      // Judge the canceller, not the fade.
      loop.rig.channel->fadeIn = 0;
    }
  }
  ASSERT_EQ(loop.rig.channel->calibrating, 0);
  EXPECT_EQ(loop.rig.channel->delay, delay);
  EXPECT_EQ(loop.rig.channel->overflow, 0);
  const int window = 4 * rate;
  ASSERT_GE(loop.out.size(), static_cast<size_t>(window));
  const double erle = vxscene::Erle(loop.mic.data() + loop.mic.size() - window,
                                   loop.out.data() + loop.out.size() - window, window);
  ::testing::Test::RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GT(erle, 15.0);
}

void ExpectTheEchoCancelled(int late) {
  Loopback loop(8000, 240, 0.5f);
  // Period 0 starts the near end; period 1 would start the calibration.
  loop.MakeLate(1, late);
  ExpectTheEchoCancelled(loop, 232);
}

TEST(EchoChannelCancelTest, TheCalibratedChannelCancelsTheEcho) { ExpectTheEchoCancelled(0); }

// However late the calibration's first far-end blocks come, the delay is
// the loop's: 1, 3 and 6 periods late are 80, 240 and 480 samples, the last
// two more than the loop itself.
TEST(EchoChannelCancelTest, AFarEndLateAtTheCalibrationsStartMeasuresTheSameDelay) {
  for (int late : {1, 3, 6}) {
    SCOPED_TRACE(std::to_string(late) + " periods late");
    ExpectTheEchoCancelled(late);
  }
}

// A microphone that stalls during the calibration and then catches up is
// only late: its samples keep their place, so the far end is passed over by
// its own lateness alone (3 periods: 240 samples) and the delay stays the
// loop's.
TEST(EchoChannelCancelTest, AMicrophoneLateDuringTheCalibrationIsNotTakenForALateFarEnd) {
  struct Case {
    int farLate;
    int nearLate;
    int shift;
  };
  for (const Case c : {Case{0, 2, 0}, Case{0, 5, 0}, Case{0, 10, 0}, Case{3, 10, 240}}) {
    SCOPED_TRACE("far end " + std::to_string(c.farLate) + " and microphone " + std::to_string(c.nearLate) +
                 " periods late");
    Loopback loop(8000, 240, 0.5f);
    loop.MakeLate(1, c.farLate);
    loop.MakeNearLate(10, c.nearLate);
    ExpectTheEchoCancelled(loop, 232);
    EXPECT_EQ(loop.rig.channel->alignShift, c.shift);
  }
}

// The first period from `from` on whose block starts a recording, with every
// block before it silenced, so that the far end is quiet until then.
int QuietUntilLoud(std::vector<float>& far, int from) {
  for (int p = from;; ++p) {
    const auto block = far.begin() + p * kLoopPeriod;
    const auto range = std::minmax_element(block, block + kLoopPeriod);
    if (*range.second - *range.first >= CVXEchoChannel::kRecordingStartRange) {
      std::fill(far.begin(), block, 0.0f);
      return p;
    }
  }
}

// A microphone that pushed once and then missed periods is not late: what it
// missed never comes. So a gap before the calibration, however long, leaves
// the far end passed over by its own lateness alone, and a microphone that
// stalls across the calibration's start, then catches up, is still only
// late. In recording mode the far end plays on, quiet, through the gap.
TEST(EchoChannelCancelTest, AGapInTheMicrophonesPushesIsNotTakenForLateness) {
  struct Case {
    int probeMode;
    int gap;
    int farLate;
    int nearStall;
    int delay;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 232},   {1, 0, 10, 0, 232},   {1, 0, 110, 0, 0},  {1, 50, 0, 0, 232}, {1, 50, 10, 0, 232},
      {1, 50, 110, 0, 0},  {1, 500, 0, 0, 232},  {1, 500, 10, 0, 232}, {1, 500, 110, 0, 0}, {1, 0, 0, 2, 232},
      {1, 0, 0, 5, 232},   {1, 0, 0, 10, 232},   {1, 0, 0, 30, 232}, {0, 50, 10, 0, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.probeMode != 0 ? "probe, gap " : "recording, gap ") + std::to_string(c.gap) + ", far end " +
                 std::to_string(c.farLate) + " late, microphone stalled " + std::to_string(c.nearStall));
    Loopback loop(kLoopRate, 240, 0.5f, c.probeMode);
    std::vector<float> far = LoopFarEnd(c.gap);
    // Period 0 starts the near end; the gap follows it.
    loop.MakeGap(1, c.gap, c.probeMode != 0);
    const int start = c.probeMode != 0 ? 1 + c.gap : QuietUntilLoud(far, 1 + c.gap);
    loop.MakeLateBlockByBlock(start, c.farLate);
    loop.MakeNearLate(start, c.nearStall);
    ExpectTheEchoCancelled(loop, c.delay, far);
    EXPECT_EQ(loop.rig.channel->alignShift, c.farLate * kLoopPeriod);
  }
}

// A microphone that stalls often and catches up between its stalls is only
// late, though it may stay behind for a few periods at a time.
TEST(EchoChannelCancelTest, AMicrophoneThatStallsAtRandomIsNotTakenForOneThatMissedSamples) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Loopback loop(kLoopRate, 240, 0.5f);
    loop.MakeNearStallAtRandom(0.3, seed);
    ExpectTheEchoCancelled(loop, 232);
    EXPECT_EQ(loop.rig.channel->alignShift, 0);
  }
}

// Far end and microphone pushed by one engine thread that runs every period
// late by the same amount are in step with each other: a microphone is late
// only against the far end, so the far end is passed over by its own
// lateness at the calibration's start alone (3 periods: 240 samples) and
// the delay stays the loop's. The engine takes 14 to 20 ms a period through
// the whole calibration and then catches up, or falls 50 ms behind before
// the calibration's first far-end block and takes all of it to catch up, so
// that the microphone's earliest pace is from before the far end's first.
TEST(EchoChannelCancelTest, AnEngineLateAsAWholeKeepsTheFarEndsOwnLateness) {
  struct Case {
    int slowFrom;
    int slowPeriods;
    int64_t micros;
    int64_t catchUpMicros;
    int farLate;
  };
  const Case cases[] = {
      {1, 80, 14000, 3000, 3}, {1, 80, 17000, 3000, 3}, {1, 80, 20000, 3000, 3},
      {1, 80, 17000, 3000, 0}, {0, 5, 20000, 9500, 3},  {0, 5, 20000, 9500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slowPeriods) + " periods of " + std::to_string(c.micros / 1000) +
                 " ms from period " + std::to_string(c.slowFrom) + ", far end " + std::to_string(c.farLate) +
                 " periods late");
    Loopback loop(kLoopRate, 240, 0.5f);
    loop.MakeEngineSlow(c.slowFrom, c.slowPeriods, c.micros, c.catchUpMicros);
    loop.MakeLate(1, c.farLate);
    ExpectTheEchoCancelled(loop, 232);
    EXPECT_EQ(loop.rig.channel->alignShift, c.farLate * kLoopPeriod);
  }
}

// A far end that comes later than the whole calibration capture, and later
// than a ring holds (110 and 250 periods: 8800 and 20000 samples), plays
// none of the probe: the delay stays the one restored (none), and the
// pairing still passes over the whole lateness, so the channel cancels with
// nothing piling up in its rings.
TEST(EchoChannelCancelTest, AFarEndLaterThanTheRingsStaysPairedInStep) {
  for (int late : {110, 250}) {
    SCOPED_TRACE(std::to_string(late) + " periods late");
    Loopback loop(8000, 240, 0.5f);
    loop.MakeLateBlockByBlock(1, late);
    ExpectTheEchoCancelled(loop, 0);
    EXPECT_LT(loop.rig.channel->refRing->Count(), 80);
    EXPECT_LT(loop.rig.channel->nearRing->Count(), 80);
  }
}

}  // namespace

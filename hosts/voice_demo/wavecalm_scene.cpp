#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "demo_scenes.h"
#include "echo_scene.h"
#include "engine_rig.h"
#include "resampler.h"
#include "rt_platform.h"
#include "signals.h"
#include "voice_scene.h"

namespace vxdemo {

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = kRate / 100;
constexpr double kFarRms = 3000.0;
constexpr double kNearRms = 2000.0;
constexpr double kMicNoise = 20.0;  // peak to peak
// The loudspeaker 6 ms from the microphone, half as loud there, in a room
// whose reflections would fall by 60 dB in 80 ms (their first 40 ms kept).
constexpr int kPathDelay = 288;
constexpr double kPathGain = 0.5;
constexpr int kWaitLimitMs = 30000;

// A talker in the band the 8000 Hz canceller works in: generated at 8000 Hz
// and brought to the stream's rate by the engine's own interpolator, so the
// figures judge the cancelling, not the band the echo rate leaves out.
std::vector<float> NarrowbandTalker(int count, double rms, uint32_t seed) {
  constexpr int kFactor = kRate / 8000;
  constexpr int kChunk = 80;
  const std::vector<float> narrow = vxscene::SpeechLikeFarEnd(8000, count / kFactor, rms, seed);
  CVXResampler up;
  up.SetFactor(kFactor, 1, 0);
  std::vector<float> wide(static_cast<size_t>(count), 0.0f);
  int written = 0;
  for (int at = 0; at + kChunk <= static_cast<int>(narrow.size()); at += kChunk) {
    written += up.Interpolate(narrow.data() + at, kChunk, wide.data() + written, count - written);
  }
  return wide;
}

// A count one thread raises and another waits on.
class Progress {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> hold(lock);
      value = value < INT_MAX ? value + 1 : value;
    }
    changed.notify_all();
  }
  // Releases every waiter for good.
  void Finish() {
    {
      std::lock_guard<std::mutex> hold(lock);
      value = INT_MAX;
    }
    changed.notify_all();
  }
  void AwaitAtLeast(int wanted) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return value >= wanted; });
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int value = 0;
};

// Polls `done` until it holds or the limit passes; true when it held.
template <typename Done>
bool Await(Done done) {
  const uint64_t start = vxrt::MonotonicMs();
  for (int polls = 0; !done(); ++polls) {
    if (vxrt::MonotonicMs() - start > kWaitLimitMs) {
      return false;
    }
    if (polls < 100) {
      std::this_thread::yield();
    } else {
      vxrt::SleepMs(1);
    }
  }
  return true;
}

// A call as the capture effect runs it: the far end on the pipe thread and
// the microphone on the real-time thread, each in 10 ms periods, with the
// echo channels' own worker and delay threads. The two ends take strict
// turns, so the microphone hears each period just after it was played, and
// they run as fast as the machine allows: after each period the real-time
// thread waits for what a real period would have given the other threads
// time for (the delay measurement, the worker's cancelling).
class DuplexCall {
 public:
  DuplexCall(const std::vector<float>& farTalker, const std::vector<float>& nearTalker)
      : farTalker(farTalker),
        nearTalker(nearTalker),
        loop(vxscene::RoomEchoPath(kRate, kPathDelay, kPathGain, 80.0, 40.0, 5)),
        periods(static_cast<int>(farTalker.size()) / kPeriod) {
    vxscene::ConfigureEngine(engine, 1, kRate, {});
  }

  void Run() {
    CVXEchoThreadStarter platform;
    vxrt::Thread* pipe = nullptr;
    vxrt::Thread* realTime = nullptr;
    if (!platform.Start(FarThread, this, vxrt::ThreadPriority::Highest, &pipe) ||
        !platform.Start(NearThread, this, vxrt::ThreadPriority::TimeCritical, &realTime)) {
      failure = "a thread could not be started";
      stopped = true;
      played.Finish();
      heard.Finish();
    }
    for (vxrt::Thread* thread : {pipe, realTime}) {
      if (thread != nullptr) {
        vxrt::ThreadJoin(thread, -1);
        vxrt::ThreadClose(thread);
      }
    }
  }

  CVXVoiceEngine engine;
  std::vector<float> mic;
  std::vector<float> out;
  std::string failure;  // the real-time thread's, read after the join

  const std::vector<float>& Played() const { return loop.played; }

 private:
  static void FarThread(void* call) { static_cast<DuplexCall*>(call)->FarPeriods(); }
  static void NearThread(void* call) { static_cast<DuplexCall*>(call)->NearPeriods(); }

  void FarPeriods() {
    engine.CreateEchoChannels(1);
    std::vector<float> block;
    for (int k = 0; k < periods; ++k) {
      heard.AwaitAtLeast(k);
      if (stopped.load()) {
        break;
      }
      block.assign(farTalker.begin() + k * kPeriod, farTalker.begin() + (k + 1) * kPeriod);
      loop.Play(block.data(), engine.ProcessFarEnd(block.data(), block.data(), kPeriod));
      played.Raise();
    }
  }

  void NearPeriods() {
    vxscene::Xorshift noise(13);
    for (int k = 0; k < periods && failure.empty(); ++k) {
      played.AwaitAtLeast(k + 1);
      std::vector<float> block = loop.Hear(kPeriod);
      for (int i = 0; i < kPeriod; ++i) {
        block[static_cast<size_t>(i)] +=
            nearTalker[static_cast<size_t>(k * kPeriod + i)] + static_cast<float>(noise.Unit() - 0.5) * kMicNoise;
      }
      mic.insert(mic.end(), block.begin(), block.end());
      const int written = engine.ProcessNearEnd(block.data(), block.data(), kPeriod);
      out.insert(out.end(), block.begin(), block.begin() + written);
      failure = LetTheOtherThreadsCatchUp();
      heard.Raise();
    }
    stopped = true;
    heard.Finish();
  }

  std::string LetTheOtherThreadsCatchUp() {
    CVXEchoChannel* channel = engine.EchoLeft();
    if (channel == nullptr || channel->started.load() == 0) {
      return "the echo channels did not start";
    }
    if (channel->delayThreadStarted.load() != 0 && !Await([channel] { return channel->calibrating.load() == 0; })) {
      return "the echo-path delay measurement did not finish";
    }
    if (channel->calibrating.load() == 0) {
      // Judge the canceller, not its fade-in, which takes seconds.
      channel->fadeIn = 0;
    }
    if (!Await([channel] {
          return channel->overflow.load() != 0 || std::min(channel->nearRing->Count(), channel->refRing->Count()) < 8;
        })) {
      return "the echo worker did not keep up";
    }
    return {};
  }

  const std::vector<float>& farTalker;
  const std::vector<float>& nearTalker;
  vxscene::EchoLoop loop;
  const int periods;
  Progress played;
  Progress heard;
  std::atomic<bool> stopped{false};
};

}  // namespace

SceneRun RunWavecalmScene(double farOnlySeconds, double doubleTalkSeconds) {
  const int farOnly = static_cast<int>(farOnlySeconds * kRate) / kPeriod * kPeriod;
  const int doubleTalk = static_cast<int>(doubleTalkSeconds * kRate) / kPeriod * kPeriod;
  const std::vector<float> farTalker = NarrowbandTalker(farOnly + doubleTalk, kFarRms, 2);
  std::vector<float> nearTalker(static_cast<size_t>(farOnly), 0.0f);
  const std::vector<float> talker = NarrowbandTalker(doubleTalk, kNearRms, 5);
  nearTalker.insert(nearTalker.end(), talker.begin(), talker.end());
  DuplexCall call(farTalker, nearTalker);
  call.Run();

  SceneRun run;
  run.name = "wavecalm";
  char setup[240];
  std::snprintf(setup, sizeof setup,
                "mono %d Hz, Wavecalm (echo rate %d Hz), %.1f s: a far-end talker through a small room into the "
                "microphone, a near talker in the last %.1f s (both in the 4 kHz band)",
                kRate, call.engine.GetEchoRate(), (farOnly + doubleTalk) / double{kRate}, doubleTalk / double{kRate});
  run.setup = setup;
  run.rate = kRate;
  run.channels = 1;
  run.input = call.mic;
  run.output = call.out;
  run.played = call.Played();
  run.failure = call.failure;
  const int lag = static_cast<int>(call.mic.size()) - static_cast<int>(call.out.size());
  if (run.failure.empty() && (lag < 0 || static_cast<int>(call.out.size()) < farOnly)) {
    run.failure = "the near end returned too little";
  }
  if (!run.failure.empty()) {
    return run;
  }
  // The output as the microphone's contemporary: the engine wrote `lag`
  // samples less than it took.
  std::vector<float> aligned(static_cast<size_t>(lag), 0.0f);
  aligned.insert(aligned.end(), call.out.begin(), call.out.end());
  // The last three seconds of the far end alone, once the canceller has
  // converged.
  const int window = std::min(3 * kRate, farOnly / 2);
  const double erle = vxscene::Erle(call.mic.data() + farOnly - window, aligned.data() + farOnly - window, window);
  // From half a second into the double talk; the resamplers' and the
  // canceller's delay come on top of the lag.
  const int from = farOnly + kRate / 2;
  const vxscene::LagFit kept =
      vxscene::FitAtBestLag(aligned, nearTalker, from, farOnly + doubleTalk - from - kRate / 10, kRate / 24);
  run.figures.push_back({"ERLE in the last far-end-only seconds (dB)", erle, 11.0, kUnbounded});
  run.figures.push_back({"near talker kept in double talk (gain)", kept.gain, 0.3, 1.5});
  return run;
}

}  // namespace vxdemo

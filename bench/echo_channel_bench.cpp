// Real-time factor of one echo channel after calibration: processor time of
// every call a 10 ms period makes (far end in and out, microphone in, the
// worker's cancelling, microphone out) over the period's duration. The
// worker runs on the benchmark thread, so the figure is its cost, not a
// scheduler's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "echo_channel.h"

namespace {

class InlineThreads : public CVXEchoThreadStarter {
 public:
  bool Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority, vxrt::Thread** thread) override {
    *thread = nullptr;
    if (priority != vxrt::ThreadPriority::TimeCritical) {
      delayProc = proc;
      delayArg = arg;
    }
    return true;
  }
  vxrt::ThreadProc delayProc = nullptr;
  void* delayArg = nullptr;
};

// Bursts of noise, 0.6 s on and 0.3 s off, heard 30 ms later at half level.
std::vector<float> BurstyFarEnd(int rate, int count) {
  std::vector<float> far(static_cast<size_t>(count));
  uint32_t state = 2024u;
  const int period = rate * 9 / 10;
  for (int n = 0; n < count; ++n) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
    far[static_cast<size_t>(n)] = n % period < rate * 6 / 10 ? 3000.0f * noise : 3.0f * noise;
  }
  return far;
}

struct Loop {
  explicit Loop(int rate)
      : channel(rate, -1, 1, 1, 16, 1, 0, &threads),
        block(rate / 100),
        delay(rate * 3 / 100),
        far(BurstyFarEnd(rate, 4 * rate)),
        played(far.size(), 0.0f),
        mic(static_cast<size_t>(block)),
        out(static_cast<size_t>(2 * block)) {
    channel.highPassMic = 0;
    channel.StartWorker();
    channel.delayOffset = rate == 8000 ? -8 : -2;
  }

  void Period() {
    const size_t at = (k++ % (far.size() / static_cast<size_t>(block))) * static_cast<size_t>(block);
    channel.PushFarEnd(far.data() + at, block);
    channel.PullFarEnd(played.data() + at, block);
    for (int i = 0; i < block; ++i) {
      const long t = static_cast<long>(at) + i - delay;
      mic[static_cast<size_t>(i)] = t >= 0 ? 0.5f * played[static_cast<size_t>(t)] : 0.0f;
    }
    channel.PushNearEnd(mic.data(), block);
    while (channel.WorkerStep() != 0) {
    }
    channel.PullNearEnd(out.data(), 2 * block);
    if (threads.delayProc != nullptr && channel.calibrating.load() != 0) {
      threads.delayProc(threads.delayArg);
    }
  }

  InlineThreads threads;
  CVXEchoChannel channel;
  int block;
  int delay;
  std::vector<float> far;
  std::vector<float> played;
  std::vector<float> mic;
  std::vector<float> out;
  size_t k = 0;
};

void BM_EchoChannel(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Loop loop(rate);
  // Calibrate and let the filters settle before timing.
  while (loop.channel.calibrating.load() != 0 || loop.k < 300) {
    loop.Period();
  }
  for (auto _ : state) {
    loop.Period();
  }
  benchmark::DoNotOptimize(loop.out.data());
  // Processor share of real time for one channel.
  state.counters["rt_factor"] = benchmark::Counter(
      0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoChannel)->Arg(8000)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

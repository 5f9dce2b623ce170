// Real-time factor of one echo channel after calibration: processor time of
// every call a 10 ms period makes (far end in and out, microphone in, the
// worker's cancelling, microphone out) over the period's duration. The
// worker runs on the benchmark thread, so the figure is its cost, not a
// scheduler's.
#include <benchmark/benchmark.h>

#include <vector>

#include "echo_channel.h"
#include "echo_scene.h"
#include "manual_echo_threads.h"

namespace {

// A talker in spurts and pauses, heard 30 ms later at half level.
struct Loop {
  explicit Loop(int rate)
      : channel(rate, -1, 1, 1, 16, 1, 0, &threads),
        block(rate / 100),
        delay(rate * 3 / 100),
        far(vxscene::SpeechLikeFarEnd(rate, 4 * rate, 3000.0, 5)),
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
    vxscene::ManualEchoThreads::Drain(&channel);
    channel.PullNearEnd(out.data(), 2 * block);
    threads.RunPendingDelays();
  }

  vxscene::ManualEchoThreads threads;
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

// Cost of the subband echo canceller per sample at the echo channels' rates,
// while the far end talks in bursts and the filters adapt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "echo_core.h"

namespace {

// Bursts of noise, 0.6 s on and 0.3 s off, and their echo 20 ms later.
struct Scene {
  explicit Scene(int rate) : far(static_cast<size_t>(4 * rate)), mic(far.size()) {
    uint32_t state = 12345u;
    const int delay = rate / 50;
    const int period = rate * 9 / 10;
    for (size_t n = 0; n < far.size(); ++n) {
      state = state * 1664525u + 1013904223u;
      const float noise = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
      far[n] = static_cast<int>(n) % period < rate * 6 / 10 ? 3000.0f * noise : 3.0f * noise;
      mic[n] = n >= static_cast<size_t>(delay) ? 0.5f * far[n - static_cast<size_t>(delay)] : 0.0f;
    }
  }
  std::vector<float> far;
  std::vector<float> mic;
};

void BM_EchoCore(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Scene scene(rate);
  CVXEchoCore core(rate, rate / 50, 0);
  core.refAnalysis.suppression = 0;
  std::vector<float> out(kEchoBlockLimit);
  const size_t blocks = scene.far.size() / kEchoBlockLimit;
  size_t k = 0;
  for (auto _ : state) {
    const size_t at = (k++ % blocks) * kEchoBlockLimit;
    benchmark::DoNotOptimize(
        core.ProcessBlock(scene.mic.data() + at, scene.far.data() + at, kEchoBlockLimit, out.data()));
  }
  state.SetItemsProcessed(state.iterations() * kEchoBlockLimit);
  state.counters["per_sample"] =
      benchmark::Counter(kEchoBlockLimit, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Processor share of real time for one channel.
  state.counters["rt_share"] =
      benchmark::Counter(static_cast<double>(kEchoBlockLimit) / rate,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoCore)->Arg(8000)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

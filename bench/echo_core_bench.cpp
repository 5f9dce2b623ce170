// Cost of the subband echo canceller per sample at the echo channels' rates,
// while the far end talks in spurts and the filters adapt.
#include <benchmark/benchmark.h>

#include <vector>

#include "echo_core.h"
#include "echo_scene.h"

namespace {

// A talker in spurts and pauses, and its echo 20 ms later at half level.
struct Scene {
  explicit Scene(int rate) : far(vxscene::SpeechLikeFarEnd(rate, 4 * rate, 3000.0, 5)), mic(far.size(), 0.0f) {
    const size_t delay = static_cast<size_t>(rate / 50);
    for (size_t n = delay; n < far.size(); ++n) {
      mic[n] = 0.5f * far[n - delay];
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
  state.counters["ns_per_sample"] = benchmark::Counter(
      kEchoBlockLimit * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Processor share of real time for one channel.
  state.counters["rt_share"] =
      benchmark::Counter(static_cast<double>(kEchoBlockLimit) / rate,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoCore)->Arg(8000)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

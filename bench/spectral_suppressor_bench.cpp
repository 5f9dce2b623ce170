// Cost of the spectral suppressor per mono sample at the engine's rates, on
// a talker in steady noise, in 10 ms blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "spectral_suppressor.h"
#include "voice_scene.h"

namespace {

void BM_SpectralSuppressor(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 100;
  std::vector<float> signal = vxscene::MakeNoisySpeech(rate, rate * 2, 3000.0, 170.0, 5).mix;
  std::vector<float> out(static_cast<size_t>(block));
  CVXSpectralSuppressor s;
  s.SetRate(rate);
  s.SetLevel(2);
  size_t at = 0;
  for (auto _ : state) {
    if (at + static_cast<size_t>(block) > signal.size()) {
      at = 0;
    }
    benchmark::DoNotOptimize(s.Process(signal.data() + at, block, out.data(), block));
    at += static_cast<size_t>(block);
  }
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * block), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpectralSuppressor)->Arg(8000)->Arg(16000)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace

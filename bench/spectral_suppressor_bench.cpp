// Cost of the spectral suppressor per mono sample at the engine's rates, on
// noise with voiced bursts, in 10 ms blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

#include "spectral_suppressor.h"

namespace {

std::vector<float> NoisyBursts(int samples, int rate) {
  std::vector<float> x(static_cast<size_t>(samples));
  uint32_t seed = 12345;
  for (int i = 0; i < samples; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 600.0;
    const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * i / rate));
    const double voiced = 3000.0 * envelope * std::sin(2.0 * std::numbers::pi * 200.0 * i / rate);
    x[static_cast<size_t>(i)] = static_cast<float>(noise + voiced);
  }
  return x;
}

void BM_SpectralSuppressor(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 100;
  std::vector<float> signal = NoisyBursts(rate * 2, rate);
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

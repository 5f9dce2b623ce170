// Cost of the subband noise suppressor per input sample, suppression on, in
// 10 ms mono blocks of a talker in steady noise at each rate the banks see
// directly or through the converter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "subband_suppressor.h"
#include "voice_scene.h"

namespace {

void BM_SubbandSuppressor(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 100;
  CVXSubbandSuppressor suppressor;
  suppressor.SetRate(rate);
  suppressor.SetSuppression(1);
  const std::vector<float> source = vxscene::MakeNoisySpeech(rate, block * 200, 3000.0, 170.0, 5).mix;
  std::vector<float> in(static_cast<size_t>(block));
  std::vector<float> out(static_cast<size_t>(block));
  size_t position = 0;
  for (auto _ : state) {
    // Decimation overwrites the input, so each block starts from the source.
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(position),
              source.begin() + static_cast<std::ptrdiff_t>(position + static_cast<size_t>(block)), in.begin());
    position = (position + static_cast<size_t>(block)) % source.size();
    benchmark::DoNotOptimize(suppressor.Process(in.data(), block, out.data(), block));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(block) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

BENCHMARK(BM_SubbandSuppressor)->Arg(8000)->Arg(16000)->Arg(24000)->Arg(48000);

}  // namespace

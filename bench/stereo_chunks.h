// The loop the beam-former benchmarks share: 10 ms stereo chunks of a
// looped source in, mono out, cost reported per stereo frame.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

template <class Beamformer>
void RunStereoChunks(benchmark::State& state, Beamformer& bf, const std::vector<float>& source, int frames) {
  std::vector<float> chunk(2 * static_cast<size_t>(frames));
  std::vector<float> out(static_cast<size_t>(frames));
  size_t at = 0;
  for (auto _ : state) {
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(at),
              source.begin() + static_cast<std::ptrdiff_t>(at + chunk.size()), chunk.begin());
    at = (at + chunk.size()) % source.size();
    benchmark::DoNotOptimize(bf.Process(chunk.data(), static_cast<int>(chunk.size()), out.data(), frames));
    benchmark::ClobberMemory();
  }
  // Seconds per stereo frame (shown as 123n for 123 ns).
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

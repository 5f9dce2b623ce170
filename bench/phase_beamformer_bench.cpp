// Cost of the phase beam former per stereo frame of its input, in 10 ms
// engine chunks at the internal rates the engine may set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "phase_beamformer.h"

namespace {

std::vector<float> StereoNoise(int frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  uint32_t state = 0x2545F491u;
  for (size_t i = 0; i < x.size(); i += 2) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float common = static_cast<float>(static_cast<int32_t>(state) >> 16) * 0.05f;
    x[i] = common;
    x[i + 1] = common * 0.9f + static_cast<float>(static_cast<int32_t>(state << 16) >> 16) * 0.01f;
  }
  return x;
}

void BM_PhaseBeamformer(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frames = rate / 100;
  const std::vector<float> source = StereoNoise(frames * 50);
  CVXPhaseBeamformer bf(rate);
  bf.highPassFrames = 0;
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

BENCHMARK(BM_PhaseBeamformer)->Arg(8000)->Arg(16000)->Arg(24000);

}  // namespace

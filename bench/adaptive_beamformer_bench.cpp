// Cost of the adaptive beam former per stereo frame of its input, in 10 ms
// engine chunks at the internal rates the engine may set, with the band
// filters adapting to a side source.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "adaptive_beamformer.h"
#include "stereo_chunks.h"

namespace {

// A noise source that reaches the right microphone two samples after the left.
std::vector<float> SideNoise(int frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  uint32_t state = 0x2545F491u;
  float older = 0.0f;
  float old = 0.0f;
  for (size_t i = 0; i < x.size(); i += 2) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float v = static_cast<float>(static_cast<int32_t>(state) >> 16) * 0.05f;
    x[i] = v;
    x[i + 1] = older;
    older = old;
    old = v;
  }
  return x;
}

void BM_AdaptiveBeamformer(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frames = rate / 100;
  const std::vector<float> source = SideNoise(frames * 50);
  CVXAdaptiveBeamformer bf;
  bf.SetSuppression(1);
  bf.SetRate(rate);
  RunStereoChunks(state, bf, source, frames);
}

BENCHMARK(BM_AdaptiveBeamformer)->Arg(8000)->Arg(16000)->Arg(24000);

}  // namespace

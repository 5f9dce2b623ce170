// Cost of the phase beam former per stereo frame of its input, in 10 ms
// engine chunks at the internal rates the engine may set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "phase_beamformer.h"
#include "stereo_chunks.h"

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
  RunStereoChunks(state, bf, source, frames);
}

BENCHMARK(BM_PhaseBeamformer)->Arg(8000)->Arg(16000)->Arg(24000);

}  // namespace

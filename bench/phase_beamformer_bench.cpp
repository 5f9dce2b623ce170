// Cost of the phase beam former per stereo frame of its input, in 10 ms
// engine chunks at the internal rates the engine may set.
#include <benchmark/benchmark.h>

#include <vector>

#include "mic_pair.h"
#include "phase_beamformer.h"
#include "signals.h"
#include "stereo_chunks.h"

namespace {

// Noise both microphones hear alike, plus a little of each one's own.
std::vector<float> StereoNoise(int frames) {
  return vxscene::Mix(vxscene::MicPair(vxscene::Noise(frames, 1600.0, 5), 0.0),
                      vxscene::Noise(2 * frames, 160.0, 6));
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

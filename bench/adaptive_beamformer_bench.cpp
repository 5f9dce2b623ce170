// Cost of the adaptive beam former per stereo frame of its input, in 10 ms
// engine chunks at the internal rates the engine may set, with the band
// filters adapting to a side source.
#include <benchmark/benchmark.h>

#include <vector>

#include "adaptive_beamformer.h"
#include "mic_pair.h"
#include "signals.h"
#include "stereo_chunks.h"

namespace {

void BM_AdaptiveBeamformer(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frames = rate / 100;
  // Noise that reaches the right microphone two samples after the left.
  const std::vector<float> source = vxscene::MicPair(vxscene::Noise(frames * 50, 1600.0, 5), 2.0);
  CVXAdaptiveBeamformer bf;
  bf.SetSuppression(1);
  bf.SetRate(rate);
  RunStereoChunks(state, bf, source, frames);
}

BENCHMARK(BM_AdaptiveBeamformer)->Arg(8000)->Arg(16000)->Arg(24000);

}  // namespace

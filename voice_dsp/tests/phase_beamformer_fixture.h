// A phase beam former set up as the engine sets it up (frame high-pass off),
// and a runner that feeds it a stereo scene in chunks.
#pragma once

#include <vector>

#include "mic_pair.h"
#include "phase_beamformer.h"
#include "signals.h"

namespace vxtest {

struct PhaseBeamformerRig {
  explicit PhaseBeamformerRig(int rate) : bf(rate) { bf.highPassFrames = 0; }

  std::vector<float> Run(const std::vector<float>& stereo, int chunkFrames = 80) {
    return vxscene::RunStereoToMono(
        [this](float* in, int count, float* out, int capacity) { return bf.Process(in, count, out, capacity); },
        stereo, chunkFrames);
  }

  CVXPhaseBeamformer bf;
};

// 40 hops of quiet noise and then a burst of 20000: the burst's
// microphone-to-noise quotients come near 20000 / quietAmplitude.
inline std::vector<float> QuietThenLoud(double quietAmplitude) {
  std::vector<float> source = vxscene::Noise(32 * 40, quietAmplitude, 31);
  const std::vector<float> loud = vxscene::Noise(512, 20000.0, 32);
  source.insert(source.end(), loud.begin(), loud.end());
  return source;
}

}  // namespace vxtest

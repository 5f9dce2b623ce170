// A voice engine as the capture effect drives it, on echo threads that the
// test runs by hand: switches and format set, echo channels created when a
// far end is wanted, and buffers pushed through both ends.
#pragma once

#include <vector>

#include "voice_engine.h"
#include "voice_scene.h"

namespace vxtest {

struct EngineFeatures {
  bool stillvox = false;
  bool arrix2 = false;
  bool arrix3 = false;
  bool wavecalm = false;
};

class EngineRig {
 public:
  // `farChannels` and the near rate for the far end when Wavecalm is on.
  EngineRig(int channels, int rate, const EngineFeatures& features, int farChannels = 1);

  // One buffer through each end (in place); the echo workers and any
  // finished calibration capture run after the near end.
  std::vector<float> Near(std::vector<float> x);
  std::vector<float> Far(std::vector<float> x);
  void RunEcho();
  // The echo channels leave calibration before any far end arrives, so that
  // they pass the microphone through as cancelling channels.
  void SkipCalibration();

  ManualEchoThreads threads;
  CVXVoiceEngine engine;
};

}  // namespace vxtest

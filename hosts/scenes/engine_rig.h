// A voice engine as the capture effect drives it: switches and format set,
// echo channels created when a far end is wanted, buffers pushed through both
// ends, and echo threads that the caller runs by hand.
#pragma once

#include <vector>

#include "manual_echo_threads.h"
#include "voice_engine.h"

namespace vxscene {

// The engine switches wanted on; the rest are switched off. Wavecalm is no
// engine switch: it stands for creating the echo channels.
struct EngineFeatures {
  bool stillvox = false;
  bool arrix2 = false;
  bool arrix3 = false;
  bool wavecalm = false;
};

// The switches and the stream formats (both ends at `rate`).
void ConfigureEngine(CVXVoiceEngine& engine, int channels, int rate, const EngineFeatures& features,
                     int farChannels = 1);

// The interleaved microphone stream through the near end in 10 ms periods;
// everything the engine wrote.
std::vector<float> RunNearEnd(CVXVoiceEngine& engine, const std::vector<float>& x, int channels, int rate);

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

}  // namespace vxscene

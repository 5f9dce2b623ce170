// A call on a laptop as the capture effect and its far-end pipe drive the
// voice engine: a talker in steady noise at the microphones, the far end
// played through the laptop's short loudspeaker-to-microphone path into
// every microphone, and 10 ms periods of far end, then microphones, then the
// echo workers, all on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine_rig.h"
#include "voice_scene.h"

namespace vxscene {

// A laptop's loudspeaker close to its microphones: a strong direct tap 1.5 ms
// away and a short decay.
std::vector<float> LaptopEchoPath(double rate);

// The engine's switches and modes, set as the capture effect sets them up;
// the echo channels (Wavecalm) are created after that, as the far-end pipe
// creates them when it connects.
struct CallSettings {
  int channels = 1;
  int rate = 16000;
  EngineFeatures features;
  int spectralLevel = 0;
  int noArrayMode = 0;
  int slowMode = 0;
  // Degrees off broadside; 0 leaves the steering alone.
  int steerAngle = 0;
};

class LaptopCall {
 public:
  // `seconds` of scene, repeated when the periods run past it. Mono streams
  // hear a talker in white noise; stereo ones a talker in front and noise
  // from the side.
  LaptopCall(const CallSettings& settings, int seconds, uint32_t seed);

  // One period in which the microphones hear what the far end played (the
  // probe while the echo channels calibrate).
  void Period();
  // One period in which they hear the far end as it came in, which is what
  // is played once calibration is over. That echo is computed for the whole
  // scene at the first such call, so that later ones cost the engine's work
  // alone.
  void PrecomputedPeriod();

  // What the last period played and wrote.
  const std::vector<float>& Played() const { return played; }
  const std::vector<float>& Written() const { return written; }
  int PeriodFrames() const { return frames; }

  EngineRig rig;

 private:
  size_t NextBlock();
  void PlayFarEnd(size_t at);
  void Listen(size_t at, const float* echo);

  int channels;
  int rate;
  int frames;
  int periods;
  long period = 0;
  std::vector<float> far;
  std::vector<float> near;
  std::vector<float> farEcho;
  EchoLoop loop;
  std::vector<float> played;
  std::vector<float> written;
};

}  // namespace vxscene

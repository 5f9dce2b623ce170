// Scenes and measures for the voice engine: a talker in steady noise with
// its parts kept, a loudspeaker-room-microphone loop, and the levels taken in
// speech pauses and talk spurts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vxscene {

struct NoisySpeech {
  std::vector<float> speech;
  std::vector<float> noise;
  std::vector<float> mix;
};

// A speech-like talker (SpeechLikeFarEnd) at `speechRms` plus white noise at
// `noiseRms`, both 16-bit scale.
NoisySpeech MakeNoisySpeech(double rate, int count, double speechRms, double noiseRms, uint32_t seed);

// The 10 ms frames of `speech` in a pause (below -40 dB of its RMS) with at
// least `guardMs` of pause on each side, or in a spurt (above -20 dB) with
// the same guard; frames before `fromSeconds` are not counted.
std::vector<int> PauseFrames(const std::vector<float>& speech, double rate, double guardMs, double fromSeconds);
std::vector<int> TalkFrames(const std::vector<float>& speech, double rate, double guardMs, double fromSeconds);

// Level of `in` over level of `out` (dB) over the given 10 ms frames.
double FrameLevelRatioDb(const std::vector<float>& in, const std::vector<float>& out, double rate,
                         const std::vector<int>& frames);

// Gain of `ref` in `out` by least squares, at the lag in [0, maxLag] (out
// behind ref) that fits best, over `count` samples of ref from `from`.
struct LagFit {
  int lag = 0;
  double gain = 0.0;
  // What the fit leaves of out, below out (dB, negative).
  double residualDb = 0.0;
};
LagFit FitAtBestLag(const std::vector<float>& out, const std::vector<float>& ref, int from, int count, int maxLag);

// An interleaved block of the engine's form (in, out, count) -> written.
using InterleavedBlock = std::function<int(float* in, float* out, int count)>;
// Feeds x in blocks of `blockSamples` (in place) and returns everything
// written.
std::vector<float> RunInterleaved(const InterleavedBlock& process, const std::vector<float>& x, int blockSamples);

// A loudspeaker and a microphone: what is played goes through `path`, and
// the microphone hears it in step with its own sample count.
class EchoLoop {
 public:
  explicit EchoLoop(std::vector<float> path) : h(std::move(path)) {}
  void Play(const float* x, int count) { played.insert(played.end(), x, x + count); }
  // The echo in the next `count` microphone samples.
  std::vector<float> Hear(int count);

  std::vector<float> played;

 private:
  std::vector<float> h;
  long heard = 0;
};

}  // namespace vxscene

// Two-microphone scenes for the beam formers and the measurements taken on
// their mono output.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vxscene {

// Delay in samples between the two microphones of a far source `angle`
// radians off broadside (positive: the right microphone hears it later).
double InterMicDelay(double angle, double spacingMetres, double rate, double soundSpeed = 343.0);

// Interleaved stereo (left first) of a far source: the later microphone
// hears `source` abs(delay) samples after the other. Fractional delays go
// through a windowed-sinc interpolator; whole ones are exact.
std::vector<float> MicPair(const std::vector<float>& source, double delay);

// Sample-by-sample sum of two scenes of equal length.
std::vector<float> Mix(const std::vector<float>& a, const std::vector<float>& b);

// Two microphones: a talker (SpeechLikeFarEnd at `talkerRms`) in front, and
// uniform noise of `noiseAmplitude` from the side, heard `sideDelay` samples
// later at the right microphone; each part kept as the microphones hear it,
// interleaved.
struct SideInterfererScene {
  std::vector<float> talker;
  std::vector<float> interferer;
  std::vector<float> mix;
  // The same noise from the front, to measure the interferer's attenuation by.
  std::vector<float> frontNoise;
};
SideInterfererScene MakeSideInterferer(double rate, int count, double talkerRms, double noiseAmplitude,
                                       double sideDelay, uint32_t talkerSeed, uint32_t noiseSeed);

// A stereo-in, mono-out block: (in, count, out, capacity) -> written.
using StereoToMono = std::function<int(float* in, int count, float* out, int capacity)>;

// Feeds `stereo` in chunks of `chunkFrames` stereo frames (the last one
// shorter), each with the room the engine gives (one float per stereo
// frame), and returns everything written.
std::vector<float> RunStereoToMono(const StereoToMono& process, const std::vector<float>& stereo, int chunkFrames);

// RMS about the mean, so that a constant offset in a block's output does not
// count as signal.
double AcRms(const float* x, int count);

// How far (dB) the output for a side source lies below the output for the
// same source from the front, both measured from sample `skip` on.
double SideAttenuationDb(const std::vector<float>& frontOut, const std::vector<float>& sideOut, int skip);

}  // namespace vxscene

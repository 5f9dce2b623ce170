// Echo scenes: a loudspeaker-to-microphone path of a small room, a
// speech-like far end and the echo return loss enhancement.
#pragma once

#include <cstdint>
#include <vector>

namespace vxscene {

// Impulse response of `lengthMs`: `delay` samples of silence, a direct tap
// of `gain`, then reflections as exponentially decaying noise that falls by
// 60 dB in `decayMs` and starts 6 dB below the direct tap.
std::vector<float> RoomEchoPath(double rate, int delay, double gain, double decayMs, double lengthMs, uint32_t seed);

// Causal convolution of x with h, accumulated in double; as long as x.
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h);

// A talker at `rms` (16-bit scale) during talk spurts of 0.3 to 1.2 s:
// voiced syllables (harmonics of a wandering pitch) and unvoiced noise, with
// a falling spectral tilt, separated by pauses of 0.15 to 0.6 s that hold
// only background noise 50 dB below the talker.
std::vector<float> SpeechLikeFarEnd(double rate, int count, double rms, uint32_t seed);

// Power of `before` over power of `after`, in dB (both `count` samples);
// NaN, which passes no floor, when `after` is silent.
double Erle(const float* before, const float* after, int count);

}  // namespace vxscene

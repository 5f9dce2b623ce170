/*
 * Simulates a laptop call one 10 ms period at a time. The far-end talker goes through the engine's
 * far end, then through a laptop echo path, and the echo is added to the microphone signal before
 * that goes through the near end. Period uses the live loop fed with the engine's far-end output;
 * PrecomputedPeriod instead convolves the raw far signal once with the same path. Both walk the
 * scene in order and wrap around after `periods`, and each microphone channel gets the same echo.
 */
#include "laptop_call.h"

#include <cmath>

#include "echo_scene.h"
#include "mic_pair.h"

namespace vxscene {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTalkerRms = 2000.0;
constexpr double kNoiseRms = 300.0;
constexpr double kFarRms = 3000.0;
// Millimetres between the microphones of an array, for the steering.
constexpr int kMicSpacing = 60;

// One channel gives plain noisy speech; an array gets an interferer from pi/3, delayed by a whole
// number of samples between the microphones.
std::vector<float> Microphones(int channels, double rate, int count, uint32_t seed) {
  if (channels == 1) {
    return MakeNoisySpeech(rate, count, kTalkerRms, kNoiseRms, seed).mix;
  }
  // The nearest whole delay: a fractional one costs a long interpolator.
  const double sideDelay = std::round(InterMicDelay(kPi / 3.0, kMicSpacing / 1000.0, rate));
  // Uniform noise of amplitude a has RMS a / sqrt(3).
  return MakeSideInterferer(rate, count, kTalkerRms, kNoiseRms * std::sqrt(3.0), sideDelay, seed, seed + 1).mix;
}

// The rig is built without echo channels, so the constructor body creates them only after
// steering, modes and spectral level are set.
EngineFeatures WithoutEcho(EngineFeatures features) {
  features.wavecalm = false;
  return features;
}

}  // namespace

std::vector<float> LaptopEchoPath(double rate) {
  // A 1.5 ms delay, which is 72 samples at 48000 Hz, then a direct tap of 0.6, a 50 ms decay and a
  // 16 ms tail.
  return RoomEchoPath(rate, static_cast<int>(rate * 0.0015), 0.6, 50.0, 16.0, 3);
}

LaptopCall::LaptopCall(const CallSettings& settings, int seconds, uint32_t seed)
    : rig(settings.channels, settings.rate, WithoutEcho(settings.features)),
      channels(settings.channels),
      rate(settings.rate),
      frames(settings.rate / 100),
      periods(100 * seconds),
      far(SpeechLikeFarEnd(settings.rate, periods * frames, kFarRms, seed + 2)),
      near(Microphones(settings.channels, settings.rate, periods * frames, seed)),
      loop(LaptopEchoPath(settings.rate)),
      played(static_cast<size_t>(frames)),
      written(static_cast<size_t>(frames * settings.channels)) {
  CVXVoiceEngine& engine = rig.engine;
  if (settings.steerAngle != 0) {
    engine.steerAngle = settings.steerAngle;
    engine.micSpacing = kMicSpacing;
    engine.steerRequest = 1;
  }
  engine.noArrayMode = settings.noArrayMode;
  engine.slowMode = settings.slowMode;
  if (settings.spectralLevel != 0) {
    engine.SetSpectralLevel(settings.spectralLevel);
  }
  if (settings.features.wavecalm) {
    engine.CreateEchoChannels(1);
  }
}

void LaptopCall::Period() {
  const size_t at = NextBlock();
  PlayFarEnd(at);
  loop.Play(played.data(), static_cast<int>(played.size()));
  const std::vector<float> echo = loop.Hear(frames);
  Listen(at, echo.data());
}

void LaptopCall::PrecomputedPeriod() {
  if (farEcho.empty()) {
    // Computed once, on the first call, from the unprocessed far signal; the engine's far-end
    // output does not enter this echo.
    farEcho = Convolve(far, LaptopEchoPath(rate));
  }
  const size_t at = NextBlock();
  PlayFarEnd(at);
  Listen(at, farEcho.data() + at);
}

// The period counter wraps: for a 3 s scene, period 300 reads block 0 again.
size_t LaptopCall::NextBlock() { return static_cast<size_t>((period++ % periods) * frames); }

void LaptopCall::PlayFarEnd(size_t at) {
  played.assign(far.begin() + static_cast<long>(at), far.begin() + static_cast<long>(at) + frames);
  // Only the samples the far end reports writing are kept and played into the loop.
  played.resize(static_cast<size_t>(rig.engine.ProcessFarEnd(played.data(), played.data(), frames)));
}

void LaptopCall::Listen(size_t at, const float* echo) {
  const size_t count = static_cast<size_t>(frames * channels);
  written.assign(near.begin() + static_cast<long>(at * channels),
                 near.begin() + static_cast<long>(at * channels + count));
  for (size_t i = 0; i < count; ++i) {
    // The echo is mono, so i / channels gives every interleaved channel of a frame the same echo
    // sample.
    written[i] += echo[i / static_cast<size_t>(channels)];
  }
  written.resize(
      static_cast<size_t>(rig.engine.ProcessNearEnd(written.data(), written.data(), static_cast<int>(count))));
  rig.RunEcho();
}

}  // namespace vxscene

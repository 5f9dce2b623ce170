/*
 * Builds the two-microphone scene with a side interferer and runs it through one beam former,
 * Arrix2 or Arrix3, with each pass on a fresh engine. The mixed scene gives the run's input and
 * output. The figure comes from running the front-noise and interferer signals alone and comparing
 * their left channels.
 */
#include <cstdio>

#include "demo_scenes.h"
#include "engine_rig.h"
#include "mic_pair.h"
#include "signals.h"

namespace vxdemo {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// The right microphone hears the side source this many samples later: 4.3 cm
// apart, the source 90 degrees off broadside.
constexpr double kSideDelay = 6.0;
constexpr double kTalkerRms = 3000.0;
constexpr double kNoiseAmplitude = 3000.0;

std::vector<float> Beam(EngineFeature beam, const std::vector<float>& stereo) {
  CVXVoiceEngine engine;
  vxscene::EngineFeatures features;
  (beam == EngineFeature::Arrix3 ? features.arrix3 : features.arrix2) = true;
  vxscene::ConfigureEngine(engine, kChannels, kRate, features);
  return vxscene::RunNearEnd(engine, stereo, kChannels, kRate);
}

std::vector<float> Left(const std::vector<float>& stereo) {
  return vxscene::Channel(stereo, kChannels, 0, static_cast<int>(stereo.size()) / kChannels);
}

}  // namespace

SceneRun RunBeamScene(EngineFeature beam, double seconds) {
  const char* name = beam == EngineFeature::Arrix3 ? "Arrix3" : "Arrix2";
  // Seconds times 48000: a 1.0 s scene gives 48000.
  const int samples = static_cast<int>(seconds * kRate);
  const vxscene::SideInterfererScene scene =
      vxscene::MakeSideInterferer(kRate, samples, kTalkerRms, kNoiseAmplitude, kSideDelay, 41, 23);
  SceneRun run;
  run.name = beam == EngineFeature::Arrix3 ? "arrix3" : "arrix2";
  char setup[200];
  std::snprintf(setup, sizeof setup,
                "stereo %d Hz, %s, %.1f s: a talker in front, a noise interferer at the side (%.0f samples later "
                "at the right microphone)",
                kRate, name, seconds, kSideDelay);
  run.setup = setup;
  run.rate = kRate;
  run.channels = kChannels;
  run.input = scene.mix;
  run.output = Beam(beam, run.input);
  // Measured on the interferer alone, once from the front and once from the
  // side, after the beam former has adapted.
  const std::vector<float> frontOut = Left(Beam(beam, scene.frontNoise));
  const std::vector<float> sideOut = Left(Beam(beam, scene.interferer));
  // The lowest passing attenuation differs per beam former, and the range is open above.
  const double floor = beam == EngineFeature::Arrix3 ? 14.0 : 2.5;
  run.figures.push_back({"side interferer below the same from the front (dB)",
                         vxscene::SideAttenuationDb(frontOut, sideOut, samples * 3 / 4), floor, kUnbounded});
  return run;
}

}  // namespace vxdemo

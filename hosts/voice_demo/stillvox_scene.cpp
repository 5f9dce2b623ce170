/*
 * Runs mono 16 kHz speech in white noise through an engine with Stillvox switched on. Over the
 * second half it measures how much the noise drops in speech pauses and how much the speech drops
 * in talk spurts.
 */
#include <cstdio>

#include "demo_scenes.h"
#include "engine_rig.h"
#include "voice_scene.h"

namespace vxdemo {

namespace {

constexpr int kRate = 16000;
constexpr double kSpeechRms = 3000.0;
constexpr double kNoiseRms = 300.0;

}  // namespace

SceneRun RunStillvoxScene(double seconds) {
  const int samples = static_cast<int>(seconds * kRate);
  const vxscene::NoisySpeech scene = vxscene::MakeNoisySpeech(kRate, samples, kSpeechRms, kNoiseRms, 21);
  CVXVoiceEngine engine;
  vxscene::ConfigureEngine(engine, 1, kRate, {.stillvox = true});

  SceneRun run;
  run.name = "stillvox";
  char setup[160];
  std::snprintf(setup, sizeof setup, "mono %d Hz, Stillvox, %.1f s: a talker at %.0f RMS in white noise at %.0f RMS",
                kRate, seconds, kSpeechRms, kNoiseRms);
  run.setup = setup;
  run.rate = kRate;
  run.channels = 1;
  run.input = scene.mix;
  run.output = vxscene::RunNearEnd(engine, scene.mix, 1, kRate);
  // The suppressor's noise estimate has settled by the second half.
  const double from = seconds / 2.0;
  const std::vector<int> pauses = vxscene::PauseFrames(scene.speech, kRate, 100.0, from);
  const std::vector<int> talk = vxscene::TalkFrames(scene.speech, kRate, 50.0, from);
  // The pause figure must be at least 5 dB, while the speech figure must stay between -3 and 6 dB,
  // so cutting speech as hard as noise fails.
  run.figures.push_back({"noise lowered in speech pauses (dB)",
                         vxscene::FrameLevelRatioDb(scene.mix, run.output, kRate, pauses), 5.0, kUnbounded});
  run.figures.push_back(
      {"speech lowered in talk spurts (dB)", vxscene::FrameLevelRatioDb(scene.mix, run.output, kRate, talk), -3.0, 6.0});
  return run;
}

}  // namespace vxdemo

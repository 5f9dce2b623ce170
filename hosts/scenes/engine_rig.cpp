/*
 * Sets up a CVXVoiceEngine the way the capture effect does and pushes buffers through it.
 * ConfigureEngine writes each of the three feature switches explicitly, on or off, and asks for
 * the same rate at both ends. EngineRig creates echo channels only when Wavecalm is wanted. Near
 * runs the near end in place, and RunEcho then drains both echo channels and the pending delays on
 * the caller's thread, so the echo work follows each near buffer.
 */
#include "engine_rig.h"

#include <utility>

#include "voice_scene.h"

namespace vxscene {

void ConfigureEngine(CVXVoiceEngine& engine, int channels, int rate, const EngineFeatures& features,
                     int farChannels) {
  const std::pair<EngineFeature, bool> switches[] = {{EngineFeature::Stillvox, features.stillvox},
                                                     {EngineFeature::Arrix2, features.arrix2},
                                                     {EngineFeature::Arrix3, features.arrix3}};
  for (const auto& [feature, on] : switches) {
    engine.SetFeature(VXEngineSetting{static_cast<int>(feature), 0, 0, on ? 1 : 0});
  }
  engine.nearChannelsRequest = channels;
  engine.nearRateRequest = rate;
  engine.farChannelsRequest = farChannels;
  engine.farRateRequest = rate;
}

std::vector<float> RunNearEnd(CVXVoiceEngine& engine, const std::vector<float>& x, int channels, int rate) {
  // The period is 10 ms of interleaved samples: at 48000 Hz in stereo that is 480 * 2 = 960.
  return RunInterleaved([&engine](float* in, float* out, int count) { return engine.ProcessNearEnd(in, out, count); },
                        x, rate / 100 * channels);
}

EngineRig::EngineRig(int channels, int rate, const EngineFeatures& features, int farChannels) {
  // `threads` is declared before `engine`, so it already exists when its address is handed over
  // here, before any echo channel is created.
  engine.echoThreads = &threads;
  ConfigureEngine(engine, channels, rate, features, farChannels);
  if (features.wavecalm) {
    engine.CreateEchoChannels(1);
  }
}

std::vector<float> EngineRig::Near(std::vector<float> x) {
  // The result is shrunk to the sample count the engine reports it wrote.
  x.resize(static_cast<size_t>(engine.ProcessNearEnd(x.data(), x.data(), static_cast<int>(x.size()))));
  RunEcho();
  return x;
}

std::vector<float> EngineRig::Far(std::vector<float> x) {
  x.resize(static_cast<size_t>(engine.ProcessFarEnd(x.data(), x.data(), static_cast<int>(x.size()))));
  return x;
}

void EngineRig::RunEcho() {
  ManualEchoThreads::Drain(engine.EchoLeft());
  ManualEchoThreads::Drain(engine.EchoRight());
  threads.RunPendingDelays();
}

void EngineRig::SkipCalibration() {
  // Either channel can be null when no echo channels were created; a null one is skipped.
  for (CVXEchoChannel* channel : {engine.EchoLeft(), engine.EchoRight()}) {
    if (channel != nullptr) {
      channel->calibrating = 0;
    }
  }
}

}  // namespace vxscene

/*
 * Sets up a voice engine for tests, with its echo work run by hand through the rig's own
 * ManualEchoThreads. The constructor wires in the thread object, sets the three switches and the
 * near and far format requests, and creates echo channels only when Wavecalm is on. Near runs the
 * near end and then RunEcho, which drains both echo channels and then the pending delays. Far only
 * runs the far end.
 */
#include "engine_rig.h"

namespace vxtest {

EngineRig::EngineRig(int channels, int rate, const EngineFeatures& features, int farChannels) {
  engine.echoThreads = &threads;
  engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Stillvox), 0, 0, features.stillvox ? 1 : 0});
  engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Arrix2), 0, 0, features.arrix2 ? 1 : 0});
  engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Arrix3), 0, 0, features.arrix3 ? 1 : 0});
  engine.nearChannelsRequest = channels;
  engine.nearRateRequest = rate;
  engine.farChannelsRequest = farChannels;
  engine.farRateRequest = rate;
  if (features.wavecalm) {
    engine.CreateEchoChannels(1);
  }
}

std::vector<float> EngineRig::Near(std::vector<float> x) {
  // Processes in place, then shrinks the buffer to the count the engine reports as written.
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
  for (CVXEchoChannel* channel : {engine.EchoLeft(), engine.EchoRight()}) {
    if (channel != nullptr) {
      // Channels that come back null are skipped.
      channel->calibrating = 0;
    }
  }
}

}  // namespace vxtest

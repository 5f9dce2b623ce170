/*
 * Sets up a voice engine's formats and switches, and feeds it interleaved audio in 10 ms periods.
 */
#include "scene_engine.h"

#include <algorithm>
#include <cmath>

#include "demo_scenes.h"
#include "voice_scene.h"

namespace vxdemo {

bool SceneFigure::Sane() const { return std::isfinite(value) && value >= low && value <= high; }

void ConfigureEngine(CVXVoiceEngine& engine, int channels, int rate, std::initializer_list<EngineFeature> on) {
  // Each of the three switches is written, so a feature absent from `on` is turned off rather than
  // left as it was.
  for (EngineFeature feature : {EngineFeature::Stillvox, EngineFeature::Arrix2, EngineFeature::Arrix3}) {
    const bool wanted = std::find(on.begin(), on.end(), feature) != on.end();
    engine.SetFeature(VXEngineSetting{static_cast<int>(feature), 0, 0, wanted ? 1 : 0});
  }
  engine.nearChannelsRequest = channels;
  engine.nearRateRequest = rate;
  // The far end is always mono at the near end's rate.
  engine.farChannelsRequest = 1;
  engine.farRateRequest = rate;
}

std::vector<float> RunNearEnd(CVXVoiceEngine& engine, const std::vector<float>& x, int channels, int rate) {
  return vxtest::RunInterleaved(
      [&engine](float* in, float* out, int count) { return engine.ProcessNearEnd(in, out, count); }, x,
      rate / 100 * channels);
}

}  // namespace vxdemo

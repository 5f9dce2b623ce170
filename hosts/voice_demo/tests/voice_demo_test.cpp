// The demo's scenes on short signals, and its WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "demo_scenes.h"
#include "emulated_x86.h"

namespace {

using vxdemo::SceneRun;

// Passes when the run reports no failure and has at least one figure, every figure finite, and a
// non-empty output of whole frames no longer than its input.
void ExpectComplete(const SceneRun& run) {
  SCOPED_TRACE(run.name);
  EXPECT_EQ(run.failure, "");
  ASSERT_FALSE(run.figures.empty());
  for (const vxdemo::SceneFigure& f : run.figures) {
    EXPECT_TRUE(std::isfinite(f.value)) << f.what;
  }
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.size() % static_cast<size_t>(run.channels), 0u);
  EXPECT_LE(run.output.size(), run.input.size());
}

TEST(VoiceDemoTest, ShortScenesRunThroughWithFiniteFigures) {
  const std::function<SceneRun()> scenes[] = {
      [] { return vxdemo::RunStillvoxScene(3.0); },
      [] { return vxdemo::RunBeamScene(EngineFeature::Arrix2, 1.0); },
      [] { return vxdemo::RunBeamScene(EngineFeature::Arrix3, 1.0); },
  };
  for (const auto& scene : scenes) {
    ExpectComplete(scene());
  }
}

TEST(VoiceDemoTest, ShortCallRunsOnThePlatformThreads) {
  // The Wavecalm scene runs on the platform's threads and is skipped when the tests run under x86
  // emulation.
  VX_SKIP_UNDER_X86_EMULATION();
  const SceneRun run = vxdemo::RunWavecalmScene(1.5, 0.7);
  ExpectComplete(run);
  // The loudspeaker stream must match the microphone input in length.
  EXPECT_EQ(run.played.size(), run.input.size());
}

}  // namespace

// The demo's scenes on short signals, and its WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "demo_scenes.h"
#include "emulated_x86.h"
#include "wav_file.h"

namespace {

using vxdemo::SceneRun;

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
  VX_SKIP_UNDER_X86_EMULATION();
  const SceneRun run = vxdemo::RunWavecalmScene(1.5, 0.7);
  ExpectComplete(run);
  EXPECT_EQ(run.played.size(), run.input.size());
}

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    return bytes;
  }
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  std::fclose(f);
  return bytes;
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | b[at + static_cast<size_t>(i)];
  }
  return v;
}

TEST(VoiceDemoTest, WavFilesHoldTheHeaderAndRoundedClippedSamples) {
  const char* path = "voice_demo_test.wav";
  const std::vector<float> stereo = {0.4f, -0.6f, 40000.0f, -40000.0f, 1234.5f, NAN};
  ASSERT_TRUE(vxdemo::WriteWav16(path, stereo, 48000, 2));
  const std::vector<uint8_t> b = ReadAll(path);
  std::remove(path);
  ASSERT_EQ(b.size(), 44u + 12u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le(b, 4, 4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(b, 16, 4), 16u);
  EXPECT_EQ(Le(b, 20, 2), 1u);
  EXPECT_EQ(Le(b, 22, 2), 2u);
  EXPECT_EQ(Le(b, 24, 4), 48000u);
  EXPECT_EQ(Le(b, 28, 4), 48000u * 4);
  EXPECT_EQ(Le(b, 32, 2), 4u);
  EXPECT_EQ(Le(b, 34, 2), 16u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(Le(b, 40, 4), 12u);
  const int16_t expected[] = {0, -1, 32767, -32768, 1235, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<int16_t>(Le(b, 44 + 2 * static_cast<size_t>(i), 2)), expected[i]) << i;
  }
}

TEST(VoiceDemoTest, AFolderThatCannotHoldTheFileIsReported) {
  EXPECT_FALSE(vxdemo::WriteWav16("no-such-folder/x.wav", {0.0f}, 8000, 1));
}

}  // namespace

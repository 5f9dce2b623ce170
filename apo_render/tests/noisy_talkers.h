// Two talkers in steady noise at the render stream's scale, one on each of
// channels 0 and 1 of an interleaved stream, and the noise filter's effect on
// them: the noise in their pauses down, their talk spurts kept.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "signals.h"
#include "voice_scene.h"

struct NoisyTalkers {
  std::vector<vxscene::NoisySpeech> scenes;
  std::vector<float> stream;  // interleaved; channels beyond 1 silent
};

inline NoisyTalkers MakeNoisyTalkers(int rate, int frames, int channels) {
  NoisyTalkers t;
  t.stream.assign(static_cast<size_t>(channels) * static_cast<size_t>(frames), 0.0f);
  for (int c = 0; c < 2; ++c) {
    t.scenes.push_back(vxscene::MakeNoisySpeech(rate, frames, 3000.0, 300.0, 11 + static_cast<uint32_t>(c)));
    std::vector<float> mix = t.scenes.back().mix;
    for (float& v : mix) v /= 32767.0f;
    vxscene::PutChannel(mix, channels, c, t.stream);
  }
  return t;
}

inline void ExpectNoiseFilteredOnBothTalkers(const NoisyTalkers& t, const std::vector<float>& out, int rate,
                                             int channels) {
  const int frames = static_cast<int>(t.stream.size()) / channels;
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> before = vxscene::Channel(t.stream, channels, c, frames);
    const std::vector<float> after = vxscene::Channel(out, channels, c, static_cast<int>(out.size()) / channels);
    const vxscene::NoisySpeech& scene = t.scenes[static_cast<size_t>(c)];
    const double noiseDown =
        vxscene::FrameLevelRatioDb(before, after, rate, vxscene::PauseFrames(scene.speech, rate, 100.0, 3.0));
    const double talkDown =
        vxscene::FrameLevelRatioDb(before, after, rate, vxscene::TalkFrames(scene.speech, rate, 50.0, 1.0));
    std::printf("channel %d: noise %.1f dB lower, talk %.1f dB lower\n", c, noiseDown, talkDown);
    EXPECT_GT(noiseDown, 15.0) << "channel " << c;
    EXPECT_LT(std::fabs(talkDown), 3.0) << "channel " << c;
  }
}

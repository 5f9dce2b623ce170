// The engine's effect on generated scenes, measured: noise in speech pauses
// with Stillvox, echo return loss enhancement and near speech in double talk
// with Wavecalm, and a side interferer under each beam former. The floors
// sit a few dB below the figures measured when they were set (noted by each).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "echo_scene.h"
#include "engine_rig.h"
#include "mic_pair.h"
#include "signals.h"
#include "voice_scene.h"

namespace {

using vxscene::EngineFeatures;
using vxscene::EngineRig;

std::vector<float> RunNear(EngineRig& rig, const std::vector<float>& x, int blockSamples) {
  return vxscene::RunInterleaved(
      [&rig](float* in, float* out, int count) {
        const int written = rig.engine.ProcessNearEnd(in, out, count);
        rig.RunEcho();
        return written;
      },
      x, blockSamples);
}

struct NoiseCase {
  const char* name;
  int channels;
  int rate;
  int spectralLevel;
  double attenuationFloorDb;
};

class EngineNoiseTest : public ::testing::TestWithParam<NoiseCase> {};

// Measured: mono 16 kHz 13.4 dB, stereo 48 kHz 17.6 dB, spectral (level 2)
// 16 kHz 17.4 dB of attenuation in the pauses; speech loses 1.2 dB at most.
TEST_P(EngineNoiseTest, StillvoxLowersTheNoiseInSpeechPausesAndKeepsTheSpeech) {
  const NoiseCase& c = GetParam();
  const int samples = 6 * c.rate;
  const vxscene::NoisySpeech scene = vxscene::MakeNoisySpeech(c.rate, samples, 3000.0, 300.0, 21);
  EngineRig rig(c.channels, c.rate, EngineFeatures{true, false, false, false});
  if (c.spectralLevel != 0) {
    rig.engine.SetSpectralLevel(c.spectralLevel);
  }
  std::vector<float> in(static_cast<size_t>(samples * c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    vxscene::PutChannel(scene.mix, c.channels, ch, in);
  }
  const std::vector<float> out = vxscene::Channel(RunNear(rig, in, c.rate / 100 * c.channels), c.channels, 0,
                                                 samples - c.rate / 10);
  const std::vector<int> pauses = vxscene::PauseFrames(scene.speech, c.rate, 100.0, 3.0);
  const std::vector<int> talk = vxscene::TalkFrames(scene.speech, c.rate, 50.0, 3.0);
  ASSERT_GT(pauses.size(), 20u);
  ASSERT_GT(talk.size(), 20u);
  const double attenuation = vxscene::FrameLevelRatioDb(scene.mix, out, c.rate, pauses);
  const double speechLoss = vxscene::FrameLevelRatioDb(scene.mix, out, c.rate, talk);
  std::printf("%s: noise %.1f dB lower in pauses, speech %.1f dB lower\n", c.name, attenuation, speechLoss);
  RecordProperty("pause_attenuation_db", std::to_string(attenuation));
  EXPECT_GT(attenuation, c.attenuationFloorDb);
  EXPECT_LT(speechLoss, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, EngineNoiseTest,
                         ::testing::Values(NoiseCase{"Mono16k", 1, 16000, 0, 10.0},
                                           NoiseCase{"Stereo48k", 2, 48000, 0, 14.0},
                                           NoiseCase{"Spectral16k", 1, 16000, 2, 14.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end through a small room into the microphone, with near speech in
// the second part; 16 kHz mono runs the 8000 plan.
class EchoScene {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kBlock = kRate / 100;

  EchoScene()
      : rig(1, kRate, EngineFeatures{false, false, false, true}),
        loop(vxscene::RoomEchoPath(kRate, 96, 0.5, 80.0, 40.0, 5)),
        noise(13) {}

  void Period(const float* farSignal, const float* nearSignal) {
    std::vector<float> played(farSignal, farSignal + kBlock);
    played.resize(static_cast<size_t>(rig.engine.ProcessFarEnd(played.data(), played.data(), kBlock)));
    loop.Play(played.data(), static_cast<int>(played.size()));
    std::vector<float> block = loop.Hear(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      block[static_cast<size_t>(i)] += nearSignal[i] + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
    }
    mic.insert(mic.end(), block.begin(), block.end());
    const std::vector<float> y = rig.Near(block);
    out.insert(out.end(), y.begin(), y.end());
    if (rig.engine.EchoLeft()->calibrating == 0) {
      // Judge the canceller, not its fade-in.
      rig.engine.EchoLeft()->fadeIn = 0;
    }
  }

  EngineRig rig;
  vxscene::EchoLoop loop;
  vxscene::Xorshift noise;
  std::vector<float> mic, out;
};

// Measured: 15.3 dB ERLE over the last 3 s of far-end speech alone (27.6 dB
// while the reference bands were noise-gated); in double talk the near speech
// comes through at 0.73 of its level (-2.7 dB).
TEST(EngineEchoTest, WavecalmCancelsTheEchoAndKeepsNearSpeechInDoubleTalk) {
  constexpr int kRate = EchoScene::kRate;
  constexpr int kFarOnly = 10 * kRate;
  constexpr int kDoubleTalk = 4 * kRate;
  const std::vector<float> farSignal = vxscene::SpeechLikeFarEnd(kRate, kFarOnly + kDoubleTalk, 3000.0, 31);
  std::vector<float> nearSignal(static_cast<size_t>(kFarOnly), 0.0f);
  const std::vector<float> talker = vxscene::SpeechLikeFarEnd(kRate, kDoubleTalk, 2000.0, 77);
  nearSignal.insert(nearSignal.end(), talker.begin(), talker.end());
  EchoScene scene;
  for (int at = 0; at < kFarOnly + kDoubleTalk; at += EchoScene::kBlock) {
    scene.Period(farSignal.data() + at, nearSignal.data() + at);
  }
  ASSERT_EQ(scene.rig.engine.EchoLeft()->calibrating, 0);
  ASSERT_EQ(scene.rig.engine.EchoLeft()->overflow, 0);
  const int window = 3 * kRate;
  const int lag = static_cast<int>(scene.mic.size() - scene.out.size());
  ASSERT_GE(lag, 0);
  const double erle = vxscene::Erle(scene.mic.data() + kFarOnly - window, scene.out.data() + kFarOnly - window - lag,
                                   window);
  const vxscene::LagFit kept = vxscene::FitAtBestLag(scene.out, nearSignal, kFarOnly + kRate, 2 * kRate, lag + 400);
  std::printf("ERLE %.1f dB after convergence; double talk: near speech at %.2f of its level (lag %d)\n", erle,
              kept.gain, kept.lag);
  RecordProperty("erle_db", std::to_string(erle));
  RecordProperty("double_talk_gain", std::to_string(kept.gain));
  EXPECT_GT(erle, 12.0);
  EXPECT_GT(kept.gain, 0.55);
  EXPECT_LT(kept.gain, 1.2);
}

struct BeamCase {
  const char* name;
  EngineFeatures features;
  int seconds;
  double floorDb;
};

class EngineBeamTest : public ::testing::TestWithParam<BeamCase> {};

// Stereo 16 kHz, the side source two samples later at the right microphone.
// Measured: Arrix3 34.4 dB, Arrix2 6.5 dB below the same noise from the front.
TEST_P(EngineBeamTest, ASideInterfererComesOutBelowTheSameFromTheFront) {
  const BeamCase& c = GetParam();
  constexpr int kRate = 16000;
  const std::vector<float> source = vxscene::Noise(c.seconds * kRate, 3000.0, 23);
  EngineRig front(2, kRate, c.features);
  EngineRig side(2, kRate, c.features);
  const int block = 2 * kRate / 100;
  const std::vector<float> frontOut = vxscene::Channel(RunNear(front, vxscene::MicPair(source, 0.0), block), 2, 0,
                                                      c.seconds * kRate - kRate / 10);
  const std::vector<float> sideOut = vxscene::Channel(RunNear(side, vxscene::MicPair(source, 2.0), block), 2, 0,
                                                     c.seconds * kRate - kRate / 10);
  const double attenuation = vxscene::SideAttenuationDb(frontOut, sideOut, c.seconds * kRate * 3 / 4);
  std::printf("%s: side noise %.1f dB below the front\n", c.name, attenuation);
  RecordProperty("side_attenuation_db", std::to_string(attenuation));
  EXPECT_GT(attenuation, c.floorDb);
}

INSTANTIATE_TEST_SUITE_P(Beams, EngineBeamTest,
                         ::testing::Values(BeamCase{"Arrix3", EngineFeatures{false, false, true, false}, 2, 28.0},
                                           BeamCase{"Arrix2", EngineFeatures{false, true, false, false}, 8, 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

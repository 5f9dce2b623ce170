/*
 * Drives CVXVoiceEngine through EngineRig, which feeds interleaved near and far buffers and
 * returns the output, then reads the engine's fields and converters directly to see what each call
 * changed. Requests such as nearRateRequest, steerRequest and SetEchoActive are set first and
 * observed after the next Near call, which rebuilds plan, converters, steering rings or echo
 * activity as needed. Echo channels come from the rig or from CreateEchoChannels with
 * ManualEchoThreads, whose reference data waits in rings for the workers. Seeded noise and
 * phase-continuous tones make every comparison repeat exactly.
 */
#include "voice_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "manual_echo_threads.h"
#include "mic_pair.h"
#include "signals.h"

namespace {

using vxscene::EngineFeatures;
using vxscene::EngineRig;

// Field order is Stillvox, Arrix2, Arrix3, Wavecalm, the order Settings in the pin test fills.
constexpr EngineFeatures kStillvox{true, false, false, false};
constexpr EngineFeatures kArrix3{false, false, true, false};
constexpr EngineFeatures kNone{false, false, false, false};

// Interleaves two noise channels seeded seed and seed + 1 into 2 * frames samples, so left and
// right differ.
std::vector<float> Stereo(int frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(2 * frames));
  vxscene::PutChannel(vxscene::Noise(frames, 3000.0, seed), 2, 0, x);
  vxscene::PutChannel(vxscene::Noise(frames, 3000.0, seed + 1), 2, 1, x);
  return x;
}

TEST(VoiceEngineTest, TheFirstCallReconfiguresAndWavecalmIsNoEngineSwitch) {
  EngineRig rig(2, 48000, kStillvox);
  // internalRate stays 0 until the first Near call chooses the plan.
  EXPECT_EQ(rig.engine.internalRate, 0);
  // Switching Wavecalm off leaves stillvoxRequest at 1: it touches no switch of the near path.
  rig.engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Wavecalm), 0, 0, 0});
  EXPECT_EQ(rig.engine.stillvoxRequest, 1);
  rig.Near(Stereo(480, 1));
  // Stereo Stillvox at 48000 plans 24000 with factor 2, and the left down converter takes that
  // factor.
  EXPECT_EQ(rig.engine.internalRate, 24000);
  EXPECT_EQ(rig.engine.NearPlan().factor, 2);
  EXPECT_EQ(rig.engine.downLeft.factor, 2);
}

// 48 and 96 kHz share the 24000 plan; the factor must follow the rate.
TEST(VoiceEngineTest, ANewFactorAtTheSameInternalRateReconfigures) {
  EngineRig rig(1, 48000, kStillvox);
  rig.Near(vxscene::Noise(480, 3000.0, 1));
  ASSERT_EQ(rig.engine.downLeft.factor, 2);
  // 96000 keeps the 24000 plan, so only the factor, 2 to 4, shows the change, and both down and up
  // converters must take it.
  rig.engine.nearRateRequest = 96000;
  const std::vector<float> out = rig.Near(vxscene::Noise(960, 3000.0, 2));
  EXPECT_EQ(rig.engine.internalRate, 24000);
  EXPECT_EQ(rig.engine.downLeft.factor, 4);
  EXPECT_EQ(rig.engine.upMono.factor, 4);
  // 960 mono samples at 96000; the output never exceeds the input's length.
  EXPECT_LE(out.size(), 960u);
}

TEST(VoiceEngineTest, ANewChannelLayoutAtTheSameRateReconfiguresTheConverters) {
  EngineRig rig(1, 48000, kStillvox);
  rig.Near(vxscene::Noise(480, 3000.0, 1));
  // With mono input the right converter also reads every sample, stride 1.
  ASSERT_EQ(rig.engine.downRight.stride, 1);
  rig.engine.nearChannelsRequest = 2;
  rig.Near(Stereo(480, 3));
  // Stereo: both converters step by 2, the right one from sample 1, and the right up converter
  // writes at offset 1 too.
  EXPECT_EQ(rig.engine.downLeft.stride, 2);
  EXPECT_EQ(rig.engine.downRight.stride, 2);
  EXPECT_EQ(rig.engine.downRight.offset, 1);
  EXPECT_EQ(rig.engine.upRight.offset, 1);
}

// Chunking must not change the result: 960 stereo frames (1920 samples) go whole to one rig and as
// 1024 + 896 samples (512 + 448 frames) to the other, six times over.
TEST(VoiceEngineTest, OneCallOf1920EqualsCallsOf1024And896) {
  const EngineFeatures features{true, true, false, false};
  EngineRig whole(2, 48000, features);
  EngineRig split(2, 48000, features);
  std::vector<float> wholeOut;
  std::vector<float> splitOut;
  for (int k = 0; k < 6; ++k) {
    const std::vector<float> x = Stereo(960, static_cast<uint32_t>(10 + k));
    const std::vector<float> y = whole.Near(x);
    wholeOut.insert(wholeOut.end(), y.begin(), y.end());
    const std::vector<float> a = split.Near(std::vector<float>(x.begin(), x.begin() + 1024));
    const std::vector<float> b = split.Near(std::vector<float>(x.begin() + 1024, x.end()));
    splitOut.insert(splitOut.end(), a.begin(), a.end());
    splitOut.insert(splitOut.end(), b.begin(), b.end());
  }
  // Guards against both outputs being equal only because both are empty.
  ASSERT_GT(wholeOut.size(), 0u);
  EXPECT_EQ(wholeOut, splitOut);
}

TEST(VoiceEngineTest, ThreeChannelBuffersAreCutIntoWholeFrames) {
  EngineRig whole(3, 48000, kStillvox);
  EngineRig framed(3, 48000, kStillvox);
  // 3 * 960 samples make 960 frames of three channels.
  const std::vector<float> x = vxscene::Noise(3 * 960, 3000.0, 5);
  const std::vector<float> y = whole.Near(x);
  // 1023 samples (341 frames) is the whole-frame chunk.
  std::vector<float> z;
  // Chunks of 1023, 1023 and 834 samples, each a whole number of frames.
  for (size_t at = 0; at < x.size(); at += 1023) {
    const size_t end = std::min(x.size(), at + 1023);
    const std::vector<float> part = framed.Near(std::vector<float>(x.begin() + static_cast<long>(at),
                                                                   x.begin() + static_cast<long>(end)));
    z.insert(z.end(), part.begin(), part.end());
  }
  EXPECT_EQ(y, z);
  // The third channel of every output frame is zero: only two channels are processed.
  ASSERT_EQ(y.size() % 3, 0u);
  for (size_t i = 0; i < y.size(); i += 3) {
    ASSERT_EQ(y[i + 2], 0.0f);
  }
}

// computed is the expected steerDelay; left and right are the samples waiting in each steering
// ring afterward.
struct SteerCase {
  int angle;
  int spacing;
  int rate;
  int computed;
  int left;
  int right;
};

TEST(VoiceEngineTest, SteeringDelaysTheLaterChannelWithinTheRings) {
  // A positive angle delays the right ring and a negative one the left, by the same count. 30 at
  // spacing 80 and 48000 gives 5, spacing 81 still gives 5, and angle 0 delays neither.
  const SteerCase cases[] = {{30, 80, 48000, 5, 0, 5},
                             {-30, 80, 48000, -5, 5, 0},
                             {30, 81, 48000, 5, 0, 5},
                             {0, 80, 48000, 0, 0, 0},
                             // 53 samples computed; a ring keeps one slot free.
                             {72, 100, 192000, 53, 0, CVXVoiceEngine::kMaxSteerDelay},
                             {-72, 100, 192000, -53, CVXVoiceEngine::kMaxSteerDelay, 0}};
  for (const SteerCase& c : cases) {
    EngineRig rig(2, c.rate, kArrix3);
    rig.engine.steerAngle = c.angle;
    rig.engine.micSpacing = c.spacing;
    // One buffer of rate / 100 frames is enough: the Near call consumes steerRequest and resets it
    // to 0.
    rig.engine.steerRequest = 1;
    rig.Near(Stereo(c.rate / 100, 3));
    EXPECT_EQ(rig.engine.steerRequest, 0);
    EXPECT_EQ(rig.engine.steerDelay, c.computed) << c.angle << " " << c.rate;
    EXPECT_EQ(rig.engine.steerRingLeft.Count(), c.left) << c.angle << " " << c.rate;
    EXPECT_EQ(rig.engine.steerRingRight.Count(), c.right) << c.angle << " " << c.rate;
  }
}

TEST(VoiceEngineTest, MovingTheSteeringShiftsTheRingsByTheDifference) {
  EngineRig rig(2, 48000, kArrix3);
  rig.engine.micSpacing = 80;
  rig.engine.steerAngle = 30;
  // Called directly, without Near. 30 puts 5 samples in the right ring; moving to -30 leaves 5 in
  // the left ring and none in the right, and records -5 as applied.
  rig.engine.UpdateSteering();
  rig.engine.steerAngle = -30;
  rig.engine.UpdateSteering();
  EXPECT_EQ(rig.engine.steerRingLeft.Count(), 5);
  EXPECT_EQ(rig.engine.steerRingRight.Count(), 0);
  EXPECT_EQ(rig.engine.steerDelayApplied, -5);
}

// Without conversion (8000 Hz, 8000 plan) the steering delay shows sample
// for sample: channel 1 comes out d samples late, in a stereo stream only.
TEST(VoiceEngineTest, TheSteeringRingsDelayTheChannelBySamples) {
  // Arrix2 is switched on before the steering request and Arrix3 after it. At 8000 Hz on the 8000
  // plan nothing is converted, so input and output frames match one to one.
  for (int channels : {2, 4}) {
    EngineRig rig(channels, 8000, kNone);
    rig.engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Arrix2), 0, 0, 1});
    rig.engine.micSpacing = 100;
    rig.engine.steerAngle = 72;
    rig.engine.steerRequest = 1;
    rig.engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Arrix3), 0, 0, 1});
    // Within +-1.0 the beam stage is skipped, so both channels come out.
    std::vector<float> x(static_cast<size_t>(channels * 80), 0.0f);
    // Impulse in frame 0 of channels 0 and 1; angle 72 at spacing 100 gives a delay of 2 samples
    // at 8000 Hz.
    x[0] = 0.75f;
    x[1] = 0.75f;
    const std::vector<float> y = rig.Near(x);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_EQ(rig.engine.steerDelayApplied, 2);
    const auto at = [&](int frame, int ch) { return y[static_cast<size_t>(frame * channels + ch)]; };
    EXPECT_NE(at(0, 0), 0.0f) << channels;
    // In stereo, channel 1's impulse moves from frame 0 to frame 2; with four channels it stays in
    // frame 0.
    if (channels == 2) {
      EXPECT_EQ(at(0, 1), 0.0f);
      EXPECT_EQ(at(1, 1), 0.0f);
      EXPECT_NE(at(2, 1), 0.0f);
    } else {
      EXPECT_NE(at(0, 1), 0.0f);
    }
  }
}

TEST(VoiceEngineTest, ExpandChannelsSpreadsMonoOrPairsAndZerosTheRest) {
  const float mono[] = {1.0f, 2.0f};
  const float pairs[] = {1.0f, 2.0f, 3.0f, 4.0f};
  float out[8] = {};
  // Returns the samples written. Mono is copied into channels 0 and 1 of each output frame, a pair
  // keeps its two values, and other channels get 0. 2 frames into 4 channels give 8; into 3
  // channels give 6.
  EXPECT_EQ(CVXVoiceEngine::ExpandChannels(mono, 1, 2, out, 4), 8);
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 1, 0, 0, 2, 2, 0, 0}));
  EXPECT_EQ(CVXVoiceEngine::ExpandChannels(pairs, 2, 2, out, 3), 6);
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 2, 0, 3, 4, 0}));
  // Three input channels are refused with 0.
  EXPECT_EQ(CVXVoiceEngine::ExpandChannels(pairs, 3, 2, out, 3), 0);
}

// The beam and noise stage runs only for a chunk with a sample beyond
// +-1.0: below that a stereo chunk keeps both channels, above it comes out
// as one beam.
TEST(VoiceEngineTest, OnlyAStereoChunkBeyondOneIsBeamFormed) {
  // Left is +a sin and right -a sin, so pairs differ unless one beam is written to both; only the
  // fifth buffer's output is checked.
  for (float amplitude : {0.9f, 1.5f}) {
    EngineRig rig(2, 48000, kArrix3);
    std::vector<float> y;
    for (int k = 0; k < 5; ++k) {
      std::vector<float> x(960);
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] = (i % 2 == 0 ? amplitude : -amplitude) * std::sin(0.01f * static_cast<float>(i / 2 + 480 * k));
      }
      y = rig.Near(x);
    }
    ASSERT_FALSE(y.empty());
    bool differ = false;
    for (size_t i = 0; i + 1 < y.size(); i += 2) {
      // One differing pair is enough to show both channels were kept.
      differ = differ || y[i] != y[i + 1];
    }
    EXPECT_EQ(differ, amplitude < 1.0f) << amplitude;
  }
}

// Loud chunks come out as one beam in both channels: a noise from the side
// comes out well below the same noise from the front, which a copy of either
// microphone (or silence) would not.
TEST(VoiceEngineTest, ALoudStereoStreamComesOutAsTheBeamInBothChannels) {
  // One second of noise at 48000 Hz, made into a front and a side microphone pair by MicPair.
  const std::vector<float> noise = vxscene::Noise(48000, 3000.0, 20);
  const auto beam = [](const std::vector<float>& stereo) {
    EngineRig rig(2, 48000, kArrix3);
    std::vector<float> out;
    // Chunks of 960 samples, 480 stereo frames each.
    for (size_t at = 0; at < stereo.size(); at += 960) {
      const std::vector<float> y = rig.Near(std::vector<float>(stereo.begin() + static_cast<long>(at),
                                                               stereo.begin() + static_cast<long>(at + 960)));
      out.insert(out.end(), y.begin(), y.end());
    }
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      EXPECT_EQ(out[i], out[i + 1]) << i;
      // Stops at the first mismatch so a failure is reported once, not for every sample.
      if (out[i] != out[i + 1]) {
        break;
      }
    }
    return vxscene::Channel(out, 2, 0, static_cast<int>(out.size()) / 2);
  };
  const std::vector<float> front = beam(vxscene::MicPair(noise, 0.0));
  const std::vector<float> side = beam(vxscene::MicPair(noise, 6.0));
  // Only the second half is measured, leaving the engine's early output out.
  const int skip = static_cast<int>(front.size()) / 2;
  // The front beam must stay loud (RMS over 300) and the side one at least 10 dB lower.
  EXPECT_GT(vxscene::Rms(front.data() + skip, static_cast<int>(front.size()) - skip), 300.0);
  EXPECT_GT(vxscene::SideAttenuationDb(front, side, skip), 10.0);
}

TEST(VoiceEngineTest, FourChannelsWithoutBeamKeepTwoProcessedChannelsAndSilenceTheRest) {
  // Four channels at 16000 with Stillvox only, buffers of 160 frames.
  EngineRig rig(4, 16000, kStillvox);
  std::vector<float> y;
  for (int k = 0; k < 5; ++k) {
    y = rig.Near(vxscene::Noise(4 * 160, 3000.0, static_cast<uint32_t>(30 + k)));
  }
  ASSERT_GT(y.size(), 0u);
  double power01 = 0.0;
  // Channels 2 and 3 must be exact zeros in every frame, while 0 and 1 together carry power.
  for (size_t i = 0; i < y.size(); i += 4) {
    power01 += y[i] * y[i] + y[i + 1] * y[i + 1];
    ASSERT_EQ(y[i + 2], 0.0f);
    ASSERT_EQ(y[i + 3], 0.0f);
  }
  EXPECT_GT(power01, 0.0);
}

TEST(VoiceEngineTest, WithoutEchoTheFarEndPassesUnchanged) {
  EngineRig rig(1, 48000, kNone, 2);
  const std::vector<float> x = Stereo(480, 40);
  // Without Wavecalm, Far returns its buffer sample for sample and marks the far end active.
  EXPECT_EQ(rig.Far(x), x);
  EXPECT_EQ(rig.engine.farEndActive, 1);
}

TEST(VoiceEngineTest, OutsideCalibrationAStereoFarEndPlaysItsAverage) {
  EngineRig rig(2, 48000, EngineFeatures{false, false, false, true}, 2);
  // With calibration skipped, the far end plays in its cancelling state from the first buffer.
  rig.SkipCalibration();
  const std::vector<float> x = Stereo(480, 41);
  const std::vector<float> y = rig.Far(x);
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < x.size(); i += 2) {
    // Each frame becomes the average of its two samples in both channels: (a + b) * 0.5.
    const float v = (x[i] + x[i + 1]) * 0.5f;
    ASSERT_EQ(y[i], v);
    ASSERT_EQ(y[i + 1], v);
  }
  // The far end at 48000 reaches the 8000 echo rate by factor 6, as in the FarCase row for 8000
  // and 48000.
  EXPECT_EQ(rig.engine.FarPlan().factor, 6);
}

TEST(VoiceEngineTest, DuringProbeCalibrationTheFarEndPlaysTheProbeAtItsRate) {
  EngineRig rig(1, 48000, EngineFeatures{false, false, false, true}, 2);
  // A low-level near buffer comes first; the far buffers after it are silent, so whatever the far
  // end plays comes from the engine.
  rig.Near(vxscene::Noise(480, 100.0, 1));
  int total = 0;
  double power = 0.0;
  for (int k = 0; k < 20; ++k) {
    const std::vector<float> y = rig.Far(std::vector<float>(960, 0.0f));
    // Output may fall short of 960 but stays in whole stereo frames with equal channels.
    ASSERT_LE(y.size(), 960u);
    ASSERT_EQ(y.size() % 2, 0u);
    for (size_t i = 0; i < y.size(); i += 2) {
      ASSERT_EQ(y[i], y[i + 1]);
      power += y[i] * y[i];
    }
    total += static_cast<int>(y.size());
    // Near calls between far calls let the calibration proceed.
    rig.Near(vxscene::Noise(480, 100.0, static_cast<uint32_t>(k + 2)));
  }
  // More than 18 * 960 of the 20 * 960 far samples came out, and they carry power.
  EXPECT_GT(total, 18 * 960);
  EXPECT_GT(power, 0.0);
}

struct OffsetCase {
  int noArrayMode;
  int probe;
  int offset;
};

TEST(VoiceEngineTest, CreateEchoChannelsSetsRestoredDelaysAndTheProbeOffset) {
  // A probe in no-array mode offsets both delays by -2, a probe in array mode by -8, and no probe
  // gives 0.
  const OffsetCase cases[] = {{1, 1, -2}, {1, 0, 0}, {0, 1, -8}};
  for (const OffsetCase& c : cases) {
    vxscene::ManualEchoThreads threads;
    CVXVoiceEngine engine;
    engine.echoThreads = &threads;
    engine.noArrayMode = c.noArrayMode;
    engine.probeEnabled = c.probe;
    engine.nearRateRequest = 48000;
    // Restored delays, which the new channels must take unchanged.
    engine.echoDelayLeft = 120;
    engine.echoDelayRight = 130;
    engine.CreateEchoChannels(1);
    ASSERT_NE(engine.EchoLeft(), nullptr);
    EXPECT_EQ(engine.echoEnabled, 1);
    EXPECT_EQ(engine.EchoLeft()->delayOffset, c.offset);
    EXPECT_EQ(engine.EchoRight()->delayOffset, c.offset);
    EXPECT_EQ(engine.EchoLeft()->delay, 120);
    EXPECT_EQ(engine.EchoRight()->delay, 130);
    EXPECT_EQ(engine.EchoLeft()->highPassMic, 0);
    EXPECT_EQ(engine.EchoLeft()->refTracking, 0);
    // No-array mode at 48000 cancels at 24000; array mode cancels at 8000.
    EXPECT_EQ(engine.EchoLeft()->rate, c.noArrayMode != 0 ? 24000 : 8000);
  }
}

// The channels cancel against the reference bands as they are: their cores'
// reference noise tracker is off at every echo rate, for both channels.
TEST(VoiceEngineTest, EchoChannelsCancelWithoutTheReferenceNoiseTracker) {
  for (int noArrayMode : {0, 1}) {
    // Three near rates in both modes, so the check spans more than one echo rate.
    for (int rate : {8000, 16000, 48000}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, no-array mode " + std::to_string(noArrayMode));
      vxscene::ManualEchoThreads threads;
      CVXVoiceEngine engine;
      engine.echoThreads = &threads;
      engine.noArrayMode = noArrayMode;
      engine.nearRateRequest = rate;
      engine.CreateEchoChannels(1);
      for (CVXEchoChannel* channel : {engine.EchoLeft(), engine.EchoRight()}) {
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(channel->core, nullptr);
        EXPECT_EQ(channel->refTracking, 0);
        EXPECT_EQ(channel->core->refAnalysis.suppression, 0);
      }
    }
  }
}

TEST(VoiceEngineTest, TheEchoRateStaysOnceChosen) {
  CVXVoiceEngine engine;
  engine.noArrayMode = 1;
  engine.nearRateRequest = 48000;
  // The first call fixes 24000; slowMode set afterward, which alone gives 8000 through
  // EchoRateFor, does not change it.
  EXPECT_EQ(engine.GetEchoRate(), 24000);
  engine.slowMode = 1;
  EXPECT_EQ(engine.GetEchoRate(), 24000);
}

// No-array mode at 48000 Hz cancels at 24000 Hz. A re-lock to a rate whose
// echo rate is another rebuilds the channels at that rate with the first
// far-end buffer after it (or when the far end reconnects), the measured
// delays kept in time; a re-lock that keeps the echo rate keeps the channels.
struct RelockCase {
  int from;
  int to;
  int echoRate;
  int delay;  // after 300 samples at 24000 Hz
  bool rebuilt;
};

TEST(VoiceEngineTest, AReLockToAnotherEchoRateRebuildsTheChannels) {
  // The delay scales with the echo rate: 300 at 24000 becomes 300 * 8000 / 24000 = 100, or 300 *
  // 22050 / 24000 = 275.6, rounded to 276. 96000 and 48000 keep 24000, the channel and the delay.
  const RelockCase cases[] = {{48000, 16000, 8000, 100, true},
                              {48000, 44100, 22050, 276, true},
                              {48000, 96000, 24000, 300, false},
                              {48000, 48000, 24000, 300, false}};
  for (const RelockCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    EngineRig rig(1, c.from, kNone);
    rig.engine.noArrayMode = 1;
    rig.engine.echoDelayLeft = 300;
    rig.engine.CreateEchoChannels(1);
    ASSERT_EQ(rig.engine.GetEchoRate(), 24000);
    // Kept so a rebuilt channel can be told from the one that stayed.
    const CVXEchoChannel* before = rig.engine.EchoLeft();
    rig.Near(vxscene::Noise(c.from / 100, 3000.0, 1));

    rig.engine.nearRateRequest = c.to;
    rig.engine.farRateRequest = c.to;
    // The far buffer goes first: the rebuild comes with the first far buffer after the re-lock.
    rig.Far(vxscene::Noise(c.to / 100, 3000.0, 2));
    rig.Near(vxscene::Noise(c.to / 100, 3000.0, 3));
    EXPECT_EQ(rig.engine.GetEchoRate(), c.echoRate);
    EXPECT_EQ(rig.engine.EchoLeft()->rate, c.echoRate);
    EXPECT_EQ(rig.engine.EchoLeft() != before, c.rebuilt);
    EXPECT_EQ(rig.engine.EchoLeft()->delay.load(), c.delay);
    // Both ends now reach the channels at their rate.
    EXPECT_EQ(rig.engine.NearPlan().rate, c.echoRate);
    EXPECT_EQ(rig.engine.FarPlan().rate, c.echoRate);
  }
}

// Without a format change the choice stands, whatever the switches say now.
TEST(VoiceEngineTest, NewChannelsAtTheSameFormatKeepTheEchoRate) {
  EngineRig rig(1, 48000, kNone);
  rig.engine.noArrayMode = 1;
  // A second CreateEchoChannels, now with slowMode set, keeps 24000 at the same 48000 format.
  rig.engine.CreateEchoChannels(1);
  rig.engine.slowMode = 1;
  rig.engine.CreateEchoChannels(1);
  rig.Far(vxscene::Noise(480, 3000.0, 2));
  EXPECT_EQ(rig.engine.GetEchoRate(), 24000);
  EXPECT_EQ(rig.engine.EchoLeft()->rate, 24000);
}

TEST(VoiceEngineTest, EchoActivityReachesTheChannelsAtTheNextNearCall) {
  EngineRig rig(2, 16000, EngineFeatures{false, false, false, true});
  CVXEchoChannel* left = rig.engine.EchoLeft();
  // Deactivation is only recorded; the channel keeps active at 1 until Near.
  rig.engine.SetEchoActive(0);
  EXPECT_EQ(left->active, 1);
  rig.Near(Stereo(160, 50));
  EXPECT_EQ(left->active, 0);
  EXPECT_EQ(rig.engine.EchoRight()->active, 0);
  // Recreated channels take the recorded inactive state.
  rig.engine.CreateEchoChannels(1);
  EXPECT_EQ(rig.engine.EchoLeft()->active, 0);
}

// The echo stage waits for the far end: until its first buffer the
// channels hear nothing of the microphone.
TEST(VoiceEngineTest, EchoCancellingStartsWithTheFarEnd) {
  EngineRig rig(1, 16000, EngineFeatures{false, false, false, true});
  rig.SkipCalibration();
  for (int k = 0; k < 3; ++k) {
    // Before any far buffer, each near buffer still comes back at full length.
    EXPECT_EQ(rig.Near(vxscene::Noise(160, 3000.0, static_cast<uint32_t>(k))).size(), 160u);
  }
  EXPECT_EQ(rig.engine.EchoLeft()->nearStarted.load(), 0);
  // One silent far buffer is enough to start the near side of the channels.
  rig.Far(std::vector<float>(160, 0.0f));
  rig.Near(vxscene::Noise(160, 3000.0, 9));
  EXPECT_EQ(rig.engine.EchoLeft()->nearStarted.load(), 1);
}

// A mono microphone needs the left channel's reference alone; a stereo one
// feeds the far end to both channels.
TEST(VoiceEngineTest, TheFarEndReachesTheEchoChannelOfEachMicrophone) {
  for (int channels : {1, 2}) {
    EngineRig rig(channels, 16000, EngineFeatures{false, false, false, true});
    rig.SkipCalibration();
    for (int k = 0; k < 3; ++k) {
      // The far end is mono, 160 samples, in both runs.
      rig.Near(vxscene::Noise(160 * channels, 3000.0, static_cast<uint32_t>(k)));
      rig.Far(vxscene::Noise(160, 3000.0, static_cast<uint32_t>(10 + k)));
    }
    // Waiting in the reference rings for the workers.
    EXPECT_GT(rig.engine.EchoLeft()->refRing->Count(), 0) << channels;
    // The right channel gets reference data only when the microphone is stereo.
    EXPECT_EQ(rig.engine.EchoRight()->refRing->Count() > 0, channels == 2) << channels;
  }
}

// Each microphone carries its own tone, so the output shows which one it
// came from. The last 100 ms of `out` (stereo), past the converters' start:
// the amplitudes of the left and the right microphone's tones.
struct ToneSplit {
  double left;
  double right;
};
// Two distinct frequencies, so ToneAmplitude can measure each microphone apart.
constexpr double kLeftTone = 500.0;
constexpr double kRightTone = 700.0;

// at is the index of the buffer's first frame; the start phase 2 pi f at / rate continues each
// tone across buffers without a jump.
std::vector<float> TwoTones(int frames, int at, int rate) {
  std::vector<float> x(static_cast<size_t>(2 * frames));
  vxscene::PutChannel(vxscene::Tone(kLeftTone, rate, frames, 3000.0, 2.0 * std::numbers::pi * kLeftTone * at / rate), 2, 0, x);
  vxscene::PutChannel(vxscene::Tone(kRightTone, rate, frames, 3000.0, 2.0 * std::numbers::pi * kRightTone * at / rate), 2, 1, x);
  return x;
}

// Reads channel 0 alone, valid because RunTwoTones checks that both channels are equal. n = rate /
// 10, for example 1600 frames at 16000, and out must hold at least n frames.
ToneSplit SplitTail(const std::vector<float>& out, int rate) {
  const std::vector<float> y = vxscene::Channel(out, 2, 0, static_cast<int>(out.size()) / 2);
  const int n = rate / 10;
  const float* tail = y.data() + y.size() - static_cast<size_t>(n);
  return {vxscene::ToneAmplitude(tail, n, kLeftTone, rate), vxscene::ToneAmplitude(tail, n, kRightTone, rate)};
}

// Feeds buffers of rate / 100 frames at consecutive frame indices and returns all the output. It
// checks that each frame's two channels are equal and stops at the first mismatch.
std::vector<float> RunTwoTones(EngineRig& rig, int rate, int buffers) {
  std::vector<float> out;
  for (int k = 0; k < buffers; ++k) {
    const std::vector<float> y = rig.Near(TwoTones(rate / 100, k * rate / 100, rate));
    out.insert(out.end(), y.begin(), y.end());
  }
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    EXPECT_EQ(out[i], out[i + 1]) << i;
    if (out[i] != out[i + 1]) {
      break;
    }
  }
  return out;
}

// In slow mode without a beam former, Stillvox suppresses the average of
// the two microphones and gives it to both channels.
TEST(VoiceEngineTest, SlowModeSuppressesTheAverageOfBothMicrophones) {
  EngineRig rig(2, 16000, kStillvox);
  rig.engine.slowMode = 1;
  // 20 buffers of 160 frames give 3200 frames, of which the last 1600 are measured.
  const ToneSplit split = SplitTail(RunTwoTones(rig, 16000, 20), 16000);
  EXPECT_GT(split.left, 100.0);
  EXPECT_GT(split.right, 100.0);
  // Both tones above 100 and within 30% of each other: each microphone counts equally in the
  // average.
  EXPECT_NEAR(split.left / split.right, 1.0, 0.3);
}

TEST(VoiceEngineTest, EchoCpuShareIsTakenFromBothChannelsAndRestartsTheirMeters) {
  vxscene::ManualEchoThreads threads;
  CVXVoiceEngine engine;
  // With no channels yet the share is 0.
  EXPECT_EQ(engine.TakeEchoCpuShare(), 0.0f) << "no channels yet";
  engine.echoThreads = &threads;
  engine.nearRateRequest = 48000;
  engine.CreateEchoChannels(1);
  CVXEchoChannel* left = engine.EchoLeft();
  CVXEchoChannel* right = engine.EchoRight();
  // At 1000 ticks per ms the share is busyTicks / (1000 * audioMs): left 50000 / 500000 = 0.1,
  // right 75000 / 250000 = 0.3, summed to 0.4.
  for (CVXEchoChannel* c : {left, right}) c->cpuMeter.ticksPerMs = 1000;
  left->cpuMeter.busyTicks = 100 * 500;  // 0.1 ms of processor per ms of audio
  left->cpuMeter.audioMs = 500;
  right->cpuMeter.busyTicks = 300 * 250;
  right->cpuMeter.audioMs = 250;
  EXPECT_FLOAT_EQ(engine.TakeEchoCpuShare(), 0.1f + 0.3f);
  // Taking the share resets both meters, so a second take reads 0.
  for (CVXEchoChannel* c : {left, right}) {
    EXPECT_EQ(c->cpuMeter.busyTicks, 0);
    EXPECT_EQ(c->cpuMeter.audioMs, 0);
  }
  EXPECT_EQ(engine.TakeEchoCpuShare(), 0.0f);
}

// Slow mode cancels channel 0 alone and puts it in both channels; the beam
// formers sit that chunk out.
TEST(VoiceEngineTest, SlowModeEchoCancelsChannelZeroIntoBoth) {
  EngineRig rig(2, 16000, EngineFeatures{false, true, true, true});
  rig.engine.slowMode = 1;
  rig.SkipCalibration();
  // A silent far buffer starts the echo stage before the tones arrive.
  rig.Far(std::vector<float>(160, 0.0f));
  const ToneSplit split = SplitTail(RunTwoTones(rig, 16000, 20), 16000);
  EXPECT_GT(split.left, 100.0);
  // The right tone stays under 5% of the left: only microphone 0 reached the output.
  EXPECT_LT(split.right, 0.05 * split.left);
}

}  // namespace

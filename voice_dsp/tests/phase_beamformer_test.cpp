/*
 * Drives CVXPhaseBeamformer end to end, through PhaseBeamformerRig and through direct Process
 * calls that take interleaved stereo floats and return the number of mono samples written. The
 * tests fix its timing: no output until a frame is full, then one hop per frame. They also fix the
 * gain and constant offset for a frontal signal, the attenuation of side noise, and independence
 * from chunk sizes. Further tests cover the output ring that holds samples beyond the given
 * capacity, SetRate's range and its resampling flag, and the divergence bypass, which copies the
 * left channel straight through.
 */
#include "phase_beamformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "mic_pair.h"
#include "phase_beamformer_fixture.h"
#include "signals.h"
#include "test_signals.h"

namespace {

using vxtest::PhaseBeamformerRig;

// Output starts only once the first frame is full, so a finished run delivers kLag fewer samples
// than it was given.
constexpr int kLag = CVXPhaseBeamformer::kFrameLength - CVXPhaseBeamformer::kHop;
// Squared window summed over the eight overlaps, times the synthesis factor.
constexpr double kFrameGain = 1.35527;
// The silent-input test shows that each overlapping frame adds 0.5, so a full overlap of eight
// frames gives 8 × 0.5 = 4.0.
constexpr double kOffset = 4.0;

std::vector<float> Zeros(int floats) { return std::vector<float>(static_cast<size_t>(floats), 0.0f); }

TEST(PhaseBeamformer, OutputStartsWithTheFirstFrameAndCarriesHalfAUnitPerFrame) {
  PhaseBeamformerRig rig(8000);
  std::vector<float> out(512, -1.0f);

  std::vector<float> in = Zeros(2 * 255);
  // 255 frames leave the first frame one short, so nothing is written.
  EXPECT_EQ(rig.bf.Process(in.data(), 2 * 255, out.data(), 255), 0);

  // The 256th sample pair completes the first frame.
  in = Zeros(2);
  // One more pair completes the frame and yields one hop of 32 samples.
  ASSERT_EQ(rig.bf.Process(in.data(), 2, out.data(), 32), 32);
  for (int n = 0; n < 32; ++n) {
    EXPECT_EQ(out[static_cast<size_t>(n)], 0.5f) << n;
  }

  // Silence leaves only the added constant: 0.5 per overlapping frame, up to
  // eight of them.
  in = Zeros(2 * 32 * 10);
  ASSERT_EQ(rig.bf.Process(in.data(), 2 * 32 * 10, out.data(), 32 * 10), 32 * 10);
  for (int n = 0; n < 32 * 10; ++n) {
    // The first hop came from one frame, so this call's first 32 samples see two: n = 0 gives 1.0,
    // and from n = 192 the count is capped at 8, giving 4.0.
    const int frame = n / 32 + 2;  // frames overlapping in this sample
    EXPECT_EQ(out[static_cast<size_t>(n)], 0.5f * static_cast<float>(frame < 8 ? frame : 8)) << n;
  }
}

TEST(PhaseBeamformer, TwoHundredEightyEightFramesGiveTwoHops) {
  PhaseBeamformerRig rig(8000);
  std::vector<float> in = vxscene::MicPair(vxscene::Noise(288, 1000.0, 7), 0.0);
  std::vector<float> out(288);
  // 256 frames complete the first frame and 32 more complete the second, giving two hops of 32
  // samples.
  EXPECT_EQ(rig.bf.Process(in.data(), 2 * 288, out.data(), 288), 64);
}

TEST(PhaseBeamformer, IdenticalChannelsComeOutScaledAndOffsetBehindTheFrameLag) {
  constexpr int kSamples = 8000;
  const std::vector<float> source = vxscene::Noise(kSamples, 3000.0, 11);
  PhaseBeamformerRig rig(8000);
  // All 8000 frames go in one chunk, so the frame lag alone sets the output count.
  const std::vector<float> out = rig.Run(vxscene::MicPair(source, 0.0), kSamples);

  // Output n is input n, delivered kLag samples late.
  ASSERT_EQ(static_cast<int>(out.size()), kSamples - kLag);
  double error = 0.0;
  double signal = 0.0;
  // Starting at 2000 skips the start-up, where fewer than eight frames overlap and the offset has
  // not yet reached kOffset.
  for (size_t n = 2000; n < out.size(); ++n) {
    const double expected = kFrameGain * source[n];
    const double residual = out[n] - (expected + kOffset);
    error += residual * residual;
    signal += expected * expected;
  }
  const double residualDb = 10.0 * std::log10(error / signal);
  std::printf("identical channels: residual %.1f dB\n", residualDb);
  // -40 dB means the residual energy is at most 1/10000 of the scaled signal's.
  EXPECT_LE(residualDb, -40.0);
}

TEST(PhaseBeamformer, SideNoiseComesOutWellBelowTheSameNoiseFromTheFront) {
  constexpr int kSamples = 16000;
  const std::vector<float> source = vxscene::Noise(kSamples, 3000.0, 23);
  PhaseBeamformerRig front(8000);
  PhaseBeamformerRig side(8000);
  const std::vector<float> frontOut = front.Run(vxscene::MicPair(source, 0.0));
  // A one-sample delay between the channels stands for noise from the side; the same source
  // undelayed is the frontal reference.
  const std::vector<float> sideOut = side.Run(vxscene::MicPair(source, 1.0));

  const double attenuation = vxscene::SideAttenuationDb(frontOut, sideOut, 4000);
  std::printf("side noise (one-sample delay): %.1f dB below the front\n", attenuation);
  EXPECT_GE(attenuation, 20.0);
}

class PhaseBeamformerRate : public testing::TestWithParam<int> {};

TEST_P(PhaseBeamformerRate, FrontalToneSurvives) {
  const int rate = GetParam();
  constexpr double kFrequency = 500.0;
  constexpr double kAmplitude = 2000.0;
  // 1.5 seconds of tone, fed in 10 ms chunks; only the last half second is measured.
  const int samples = rate * 3 / 2;
  PhaseBeamformerRig rig(rate);
  const std::vector<float> out = rig.Run(vxscene::MicPair(vxscene::Tone(kFrequency, rate, samples, kAmplitude), 0.0),
                                         rate / 100);

  const int tail = rate / 2;
  ASSERT_GT(static_cast<int>(out.size()), tail);
  const double amplitude = vxscene::ToneAmplitude(out.data() + out.size() - tail, tail, kFrequency, rate);
  // The expected amplitude is the input amplitude times kFrameGain.
  const double gainDb = vxscene::Db(amplitude / (kFrameGain * kAmplitude));
  std::printf("frontal tone at %d Hz: %.2f dB against the frame gain\n", rate, gainDb);
  EXPECT_NEAR(gainDb, 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(StreamRates, PhaseBeamformerRate, testing::Values(8000, 48000, 22050));

// Chunk sizes must not change the output when the caller gives room.
class PhaseBeamformerChunks : public testing::TestWithParam<int> {};

TEST_P(PhaseBeamformerChunks, OutputDoesNotDependOnChunkSizes) {
  const int rate = GetParam();
  const int samples = rate / 2;
  // Frontal noise is mixed with a 700 Hz tone whose channels are two samples apart, so the
  // channels differ.
  const std::vector<float> scene =
      vxscene::Mix(vxscene::MicPair(vxscene::Noise(samples, 2000.0, 5), 0.0),
                  vxscene::MicPair(vxscene::Tone(700.0, rate, samples, 1500.0), 2.0));

  auto run = [&](const std::vector<int>& chunks) {
    PhaseBeamformerRig rig(rate);
    std::vector<float> out;
    std::vector<float> room;
    size_t at = 0;
    for (int frames : chunks) {
      std::vector<float> chunk(scene.begin() + static_cast<std::ptrdiff_t>(at),
                               scene.begin() + static_cast<std::ptrdiff_t>(at + 2 * static_cast<size_t>(frames)));
      at += 2 * static_cast<size_t>(frames);
      // Room for eight times the chunk plus 1024 samples keeps anything from waiting in the output
      // ring between calls.
      room.assign(static_cast<size_t>(frames) * 8 + 1024, 0.0f);
      const int written = rig.bf.Process(chunk.data(), 2 * frames, room.data(), static_cast<int>(room.size()));
      out.insert(out.end(), room.begin(), room.begin() + written);
    }
    return out;
  };

  const std::vector<float> whole = run({samples});
  const std::vector<float> split = run(vxtest::RandomSplit(samples, 700, 1, 99));
  ASSERT_GT(whole.size(), 0u);
  // Exact equality: splitting the input may not change a single bit of the output.
  EXPECT_EQ(split, whole);
}

INSTANTIATE_TEST_SUITE_P(StreamRates, PhaseBeamformerChunks, testing::Values(8000, 48000, 22050));

TEST(PhaseBeamformer, OutputBeyondTheCapacityComesFirstInTheNextCall) {
  constexpr int kSamples = 4000;
  const std::vector<float> scene = vxscene::MicPair(vxscene::Noise(kSamples, 2000.0, 3), 1.0);
  PhaseBeamformerRig reference(8000);
  const std::vector<float> expected = reference.Run(scene, kSamples);

  // 40 frames a call with room for 20 or 60 in turn: the excess waits in the
  // output ring and leads the next call's output.
  PhaseBeamformerRig rig(8000);
  std::vector<float> out;
  std::vector<float> room(60);
  for (int at = 0; at < kSamples; at += 40) {
    std::vector<float> chunk(scene.begin() + 2 * at, scene.begin() + 2 * (at + 40));
    // Calls that start at a multiple of 80 frames get room for 20 and the others get 60, which
    // averages the 40 frames each call brings.
    const int capacity = at % 80 == 0 ? 20 : 60;
    const int written = rig.bf.Process(chunk.data(), 80, room.data(), capacity);
    ASSERT_LE(written, capacity);
    out.insert(out.end(), room.begin(), room.begin() + written);
  }
  // More than 3000 delivered samples show that the backlog keeps flowing out rather than growing.
  ASSERT_GT(out.size(), 3000u);
  // Only a prefix is compared, because the last call can leave samples waiting in the ring.
  EXPECT_EQ(out, std::vector<float>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(out.size())));
}

TEST(PhaseBeamformer, RefusesRatesOutsideItsRangeAndKeepsItsConfiguration) {
  const std::vector<float> scene = vxscene::MicPair(vxscene::Noise(4800, 2000.0, 17), 0.0);
  PhaseBeamformerRig reference(48000);
  const std::vector<float> expected = reference.Run(scene, 480);

  PhaseBeamformerRig rig(48000);
  // 7999 and 96001 lie just outside 8000 to 96000; each refused rate returns 0 and keeps the 48000
  // Hz setup, including resampling.
  for (int rate : {7999, 96001, 0, -8000}) {
    EXPECT_EQ(rig.bf.SetRate(rate), 0) << rate;
    EXPECT_EQ(rig.bf.resampling, 1) << rate;
  }
  // Output after the refused calls equals that of an untouched rig, so refusal changes no state.
  EXPECT_EQ(rig.Run(scene, 480), expected);

  // 8000 Hz runs without resampling, while 96000 Hz needs it.
  EXPECT_EQ(rig.bf.SetRate(8000), 1);
  EXPECT_EQ(rig.bf.resampling, 0);
  EXPECT_EQ(rig.bf.SetRate(96000), 1);
  EXPECT_EQ(rig.bf.resampling, 1);
}

TEST(PhaseBeamformer, DivergedPassesTheLeftChannelThroughWithoutConversion) {
  const std::vector<float> left = vxscene::Noise(100, 3000.0, 8);
  std::vector<float> stereo(200);
  vxscene::PutChannel(left, 2, 0, stereo);
  vxscene::PutChannel(vxscene::Noise(100, 3000.0, 9), 2, 1, stereo);
  for (int rate : {8000, 48000}) {
    PhaseBeamformerRig rig(rate);
    // Setting diverged directly switches Process to the bypass.
    rig.bf.diverged = 1;
    std::vector<float> in = stereo;
    std::vector<float> out(100);
    // 200 floats are 100 frames; the output equals the left channel exactly at both rates, so the
    // bypass passes samples through unchanged.
    ASSERT_EQ(rig.bf.Process(in.data(), 200, out.data(), 100), 100) << rate;
    EXPECT_EQ(out, left) << rate;
  }
}

TEST(PhaseBeamformer, DivergedBypassStaysWithinTheCapacity) {
  PhaseBeamformerRig rig(8000);
  rig.bf.diverged = 1;
  std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<float> out(6, -7.0f);
  // 5 frames but room for 3: only the left samples 1, 3 and 5 are written, and the rest of out
  // keeps -7.
  ASSERT_EQ(rig.bf.Process(in.data(), 10, out.data(), 3), 3);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 5, -7, -7, -7}));
  // An odd count rounds up: its last float is a left sample.
  ASSERT_EQ(rig.bf.Process(in.data(), 9, out.data(), 6), 5);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 5, 7, 9, -7}));
}

TEST(PhaseBeamformer, DivergenceTripsOnALoudBurstAfterQuietNoiseAndSetRateClearsIt) {
  PhaseBeamformerRig rig(8000);
  rig.Run(vxscene::MicPair(vxtest::QuietThenLoud(0.001), 0.0));
  ASSERT_EQ(rig.bf.diverged, 1);

  // Half a sample of delay makes the channels differ, so matching the left channel shows that the
  // bypass is still on.
  std::vector<float> in = vxscene::MicPair(vxscene::Noise(64, 3000.0, 33), 0.5);
  const std::vector<float> left = vxscene::Channel(in, 2, 0, 64);
  std::vector<float> out(64);
  ASSERT_EQ(rig.bf.Process(in.data(), 128, out.data(), 64), 64);
  EXPECT_EQ(out, left);

  // SetRate restarts the frame work: no output until a new frame is full.
  EXPECT_EQ(rig.bf.SetRate(8000), 1);
  // SetRate clears the divergence flag even when the rate is unchanged.
  EXPECT_EQ(rig.bf.diverged, 0);
  in = vxscene::MicPair(vxscene::Noise(255, 3000.0, 34), 0.0);
  EXPECT_EQ(rig.bf.Process(in.data(), 2 * 255, out.data(), 64), 0);
}

TEST(PhaseBeamformer, SameRateKeepsTheFrameWorkRunning) {
  // Calls of 800 frames with room for 800: nothing waits in the output ring
  // when the rate is set again.
  const std::vector<float> scene = vxscene::MicPair(vxscene::Noise(1600, 2000.0, 41), 1.0);
  PhaseBeamformerRig reference(8000);
  const std::vector<float> expected = reference.Run(scene, 800);

  PhaseBeamformerRig rig(8000);
  // 1600 floats are the first 800 frames, and each call has room for its whole output.
  std::vector<float> out = rig.Run(std::vector<float>(scene.begin(), scene.begin() + 1600), 800);
  // Setting the same rate again must not restart framing, so the joined output equals the
  // uninterrupted reference.
  EXPECT_EQ(rig.bf.SetRate(8000), 1);
  const std::vector<float> rest = rig.Run(std::vector<float>(scene.begin() + 1600, scene.end()), 800);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, expected);
}

}  // namespace

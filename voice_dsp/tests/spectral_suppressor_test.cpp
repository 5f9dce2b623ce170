/*
 * Tests of CVXSpectralSuppressor that feed Process noise, tones and voiced bursts and check the
 * counts each call returns, how SetRate picks the frame size and smoothing constants, and how
 * SetLevel sets the suppression depth. Other tests cover refused storage and interleaved channel
 * layouts, and measure how far noise, a steady tone and speech are lowered. Internal state such as
 * windows, constants and the gained spectrum is read through SpectralSuppressorPeer. Level tests
 * measure only after a settling stretch and stop before the output's lagging end.
 */
#include "spectral_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <limits>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "alloc_refusal.h"
#include "block_stream.h"
#include "rt_memory.h"
#include "signals.h"
#include "spectral_suppressor_peer.h"

namespace {

using Peer = SpectralSuppressorPeer;

// Passes this suppressor type to the shared block-streaming helper.
std::vector<float> Stream(CVXSpectralSuppressor& s, const std::vector<float>& in, int block) {
  return vxtest::StreamBlocks(s, in, block);
}

// Joins the parts end to end in the order given; an empty list gives an empty vector.
std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Level in dB of x[from, to) as 20·log10 of its RMS; callers keep from < to ≤ x.size().
double PowerDb(const std::vector<float>& x, size_t from, size_t to) {
  return 20.0 * std::log10(vxscene::Rms(x.data() + from, static_cast<int>(to - from)));
}

// At 8000 Hz the frame is 256 samples and the hop 64. Nothing comes out until 256 samples have
// arrived, then 64 for each further 64 samples, whatever the call sizes.
TEST(SpectralSuppressorTest, OutputComesOneHopPerFrame) {
  CVXSpectralSuppressor s;
  std::vector<float> in = vxscene::Noise(256 + 64 * 3, 1000.0, 1);
  std::vector<float> out(in.size(), -1.0f);

  // 255 samples leave the first frame one short, so there is no output yet.
  EXPECT_EQ(s.Process(in.data(), 255, out.data(), 255), 0);
  // The 256th sample completes the frame, and one hop of 64 comes out though only one sample went
  // in.
  EXPECT_EQ(s.Process(in.data() + 255, 1, out.data(), 64), 64);
  // Samples 257 to 319 supply 63 of the next hop's 64 new samples, so nothing is returned.
  EXPECT_EQ(s.Process(in.data() + 256, 63, out.data(), 64), 0);
  EXPECT_EQ(s.Process(in.data() + 319, 1, out.data(), 64), 64);
  // After the 320th sample completed the second hop, 128 more samples complete two further hops.
  EXPECT_EQ(s.Process(in.data() + 320, 128, out.data(), 128), 128);
}

TEST(SpectralSuppressorTest, SetRateStartsTheFirstFrameAgain) {
  CVXSpectralSuppressor s;
  std::vector<float> in = vxscene::Noise(512, 1000.0, 2);
  std::vector<float> out(512);
  // 512 samples: the first 256 give one hop and the remaining 256 give four more, so 5 × 64 = 320.
  EXPECT_EQ(s.Process(in.data(), 512, out.data(), 512), 320);
  s.SetRate(8000);
  // After SetRate the full 256-sample first frame is needed again, although the rate is the one
  // already in use.
  EXPECT_EQ(s.Process(in.data(), 255, out.data(), 255), 0);
  EXPECT_EQ(s.Process(in.data(), 1, out.data(), 64), 64);
}

// One row of expected settings for a sample rate: the FFT size and the three smoothing constants
// read through the peer.
struct RatePlan {
  int rate;
  int fftSize;
  float alphaS;
  float alphaD;
  float alphaXi;
};

TEST(SpectralSuppressorTest, FrameSizeAndConstantsFollowTheRate) {
  // Within each rate family the FFT size doubles with the rate. The constants are the 8 kHz ones
  // raised to p = rate·256/(8000·N). At 11025 Hz with N = 512, p = 0.6890625 and 0.9^p ≈ 0.930. At
  // 12000 Hz, p = 0.75 and 0.9^p ≈ 0.924. Where p = 1, as at 16000 with 512 or 32000 with 1024,
  // 0.9, 0.85 and 0.7 are kept.
  const RatePlan plans[] = {
      {8000, 256, 0.9f, 0.85f, 0.7f},       {11025, 512, 0.930f, 0.894f, 0.782f}, {12000, 512, 0.924f, 0.885f, 0.765f},
      {16000, 512, 0.9f, 0.85f, 0.7f},      {22050, 1024, 0.930f, 0.894f, 0.782f}, {24000, 1024, 0.924f, 0.885f, 0.765f},
      {32000, 1024, 0.9f, 0.85f, 0.7f},     {44100, 2048, 0.930f, 0.894f, 0.782f}, {48000, 2048, 0.924f, 0.885f, 0.765f},
      {88200, 4096, 0.930f, 0.894f, 0.782f}, {96000, 4096, 0.924f, 0.885f, 0.765f}, {192000, 8192, 0.924f, 0.885f, 0.765f},
  };
  // One object serves every rate in turn, so each SetRate has to rebuild the windows and constants
  // over the previous rate's state.
  CVXSpectralSuppressor s;
  for (const RatePlan& plan : plans) {
    SCOPED_TRACE(plan.rate);
    s.SetRate(plan.rate);
    EXPECT_EQ(s.FftSize(), plan.fftSize);
    // The hop is a quarter frame, so consecutive frames overlap by three quarters.
    EXPECT_EQ(s.Hop(), plan.fftSize / 4);
    EXPECT_NEAR(Peer::AlphaS(s), plan.alphaS, 5e-4);
    EXPECT_NEAR(Peer::AlphaD(s), plan.alphaD, 5e-4);
    EXPECT_NEAR(Peer::AlphaXi(s), plan.alphaXi, 5e-4);

    // Unit-energy Hamming window from its formula at every size, ends 0.08.
    const float* analysis = Peer::AnalysisWindow(s);
    // The stored analysis window is scaled so that analysis[n]·32768 has unit energy; the sum of
    // those squares is checked against 1.
    double energy = 0.0;
    for (int n = 0; n < plan.fftSize; ++n) {
      energy += std::pow(analysis[n] * 32768.0, 2);
    }
    EXPECT_NEAR(energy, 1.0, 1e-5);
    // A Hamming window is 1 at the centre and 0.54 − 0.46 = 0.08 at the ends. The ratio cancels
    // the 32768 scaling.
    EXPECT_NEAR(analysis[0] / analysis[plan.fftSize / 2], 0.08, 1e-4);
    // The synthesis window is the analysis window with the 32768 scaling undone twice and
    // multiplied by the hop N/4; index 7 is one sample of that relation.
    EXPECT_FLOAT_EQ(Peer::SynthesisWindow(s)[7], analysis[7] * 32768.0f * 32768.0f * (plan.fftSize / 4));

    // The first frame takes N samples and yields one hop.
    std::vector<float> in = vxscene::Noise(plan.fftSize, 1000.0, 3);
    std::vector<float> out(in.size());
    // In and out both hold N samples, so the next call has room for a full hop.
    EXPECT_EQ(s.Process(in.data(), plan.fftSize - 1, out.data(), plan.fftSize), 0);
    // Re-reading in.data() only supplies the Nth sample, since framing depends on the count alone.
    // The returned hop must be finite at every rate.
    EXPECT_EQ(s.Process(in.data(), 1, out.data(), plan.fftSize), plan.fftSize / 4);
    for (int i = 0; i < plan.fftSize / 4; ++i) {
      ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(i)]));
    }
  }
}

// Storage refused in whole or in part: the suppressor keeps none of it,
// touches no sample, and the next rate with storage builds it again.
TEST(SpectralSuppressorTest, RefusedStorageLeavesItInertUntilTheNextRate) {
  // Without a way to make the engine's heap refuse, the test is skipped.
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap cannot be made to refuse";
  }
  // rtHeapRefuses and generalGrants go straight to AllocRefusal; the names say which storage each
  // combination leaves available.
  const struct {
    const char* name;
    bool rtHeapRefuses;
    int generalGrants;
  } cases[] = {
      {"no storage at all", true, 0},
      {"the process heap's twenty blocks, then none", true, -1},
      {"every array but no transform storage", false, 0},
  };
  std::vector<float> in = vxscene::Noise(1024, 1000.0, 14);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVXSpectralSuppressor s;
    {
      // The refusal covers only this SetRate. Leaving the block ends it, so later allocations
      // succeed.
      AllocRefusal refusal(c.rtHeapRefuses, c.generalGrants);
      s.SetRate(16000);
    }
    // No fallback slot may still hold a block after the failed SetRate, so nothing partly built is
    // kept.
    for (const auto& slot : gRtFallbackBlocks) {
      EXPECT_EQ(slot.load(), nullptr);
    }
    std::vector<float> out(in.size(), 7.0f);
    // With storage missing, Process returns 0 and leaves every element of out at 7.0.
    EXPECT_EQ(s.Process(in.data(), 1024, out.data(), 1024), 0);
    EXPECT_EQ(out, std::vector<float>(in.size(), 7.0f));
    // A later SetRate with storage available rebuilds everything. 512 samples at 16000 Hz fill the
    // first 512-sample frame and yield one 128-sample hop.
    s.SetRate(16000);
    EXPECT_EQ(s.Process(in.data(), 512, out.data(), 512), 128);
  }
}

// Only levels 1 to 3 are taken. Level 2 maps to −18 dB with an eta weight of 0.96, and
// out-of-range values leave both as they were.
TEST(SpectralSuppressorTest, LevelsOutsideOneToThreeChangeNothing) {
  CVXSpectralSuppressor s;
  s.SetLevel(2);
  for (int level : {0, 4, -1}) {
    s.SetLevel(level);
    EXPECT_EQ(Peer::LevelDb(s), -18);
    EXPECT_FLOAT_EQ(Peer::AlphaEta(s), 0.96f);
  }
  s.SetLevel(3);
  // Level 3 is −28 dB. Its power floor is 10^(−28/10) ≈ 0.00158 and its amplitude floor is
  // 10^(−28/20) ≈ 0.0398.
  EXPECT_EQ(Peer::LevelDb(s), -28);
  EXPECT_NEAR(Peer::MinPriorSnr(s), 0.00158, 1e-5);
  EXPECT_NEAR(Peer::MinGainAmp(s), 0.0398, 1e-4);
  s.SetRate(16000);  // p = 1: the 8 kHz weight
  // Level 3's base weight of 0.98 appears unchanged where p equals 1.
  EXPECT_FLOAT_EQ(Peer::AlphaEta(s), 0.98f);
  s.SetRate(11025);
  // At 11025 Hz the weight is raised to the same p = 0.6890625 as the smoothing constants.
  EXPECT_NEAR(Peer::AlphaEta(s), std::pow(0.98, 0.6890625), 1e-6);
}

// An output capacity of 0 does not lose the hop. It is held and returned ahead of later output, so
// the stream matches one processed with room.
TEST(SpectralSuppressorTest, NoRoomSendsTheFrameToTheRingForTheNextCall) {
  CVXSpectralSuppressor s;
  std::vector<float> in = vxscene::Noise(256 + 64, 1000.0, 4);
  std::vector<float> first(64);
  std::vector<float> second(128);

  // 256 samples complete the first frame, but there is no room, so 0 is returned.
  EXPECT_EQ(s.Process(in.data(), 256, first.data(), 0), 0);
  // The waiting hop comes first, then the hop of the new frame.
  EXPECT_EQ(s.Process(in.data() + 256, 64, second.data(), 128), 128);

  // The reference streams the same 320 samples in 64-sample blocks with room each time, giving two
  // hops that must match exactly.
  CVXSpectralSuppressor reference;
  std::vector<float> expected = Stream(reference, in, 64);
  ASSERT_EQ(expected.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(second[i], expected[i]) << i;
  }
}

// SetChannel(1, 2) selects the odd elements of an interleaved stereo stream, and the result must
// be identical to processing that channel as mono.
TEST(SpectralSuppressorTest, StereoRightChannelTouchesOnlyOddElements) {
  const int samples = 256 + 64;
  std::vector<float> mono = vxscene::Noise(samples, 1000.0, 5);
  // The other channel is filled with NaN, so any read of it would make the output differ from the
  // reference.
  std::vector<float> interleaved(static_cast<size_t>(2 * samples), std::numeric_limits<float>::quiet_NaN());
  vxscene::PutChannel(mono, 2, 1, interleaved);
  std::vector<float> out(interleaved.size(), 7.0f);

  CVXSpectralSuppressor right;
  right.SetChannel(1, 2);
  // 320 channel samples make the first frame plus one more hop, 128 samples, which are reported as
  // 256 interleaved elements.
  EXPECT_EQ(right.Process(interleaved.data(), 2 * samples, out.data(), 2 * samples), 2 * 128);

  CVXSpectralSuppressor reference;
  std::vector<float> expected = Stream(reference, mono, samples);
  for (int i = 0; i < 128; ++i) {
    // Even elements keep 7.0, and odd elements equal the mono reference exactly.
    EXPECT_EQ(out[static_cast<size_t>(2 * i)], 7.0f);
    EXPECT_EQ(out[static_cast<size_t>(2 * i + 1)], expected[static_cast<size_t>(i)]);
  }
  // Elements past the 256 interleaved positions of the two hops are never written.
  for (size_t i = 2 * 128; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 7.0f);
  }
}

// A block that does not end on a whole frame of channels: only positions
// offset + k x stride below the count are read or written.
TEST(SpectralSuppressorTest, PartialLastFrameIsNeverOverrun) {
  // Each case gives offset, stride, element count and the number of channel positions offset +
  // k·stride below that count. For example, offset 2, stride 3 and count 767 give positions 2, 5,
  // …, 764, which is 255 samples.
  const struct {
    int offset;
    int stride;
    int count;
    int samples;
  } cases[] = {{1, 2, 511, 255}, {1, 2, 512, 256}, {0, 2, 511, 256}, {2, 3, 767, 255}, {2, 3, 768, 256}, {0, 3, 766, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    CVXSpectralSuppressor s;
    s.SetChannel(c.offset, c.stride);
    std::vector<float> in = vxscene::Noise(c.count, 1000.0, 13);  // exact size: ASan sees any overrun
    std::vector<float> out(static_cast<size_t>(c.count), 7.0f);
    const int written = s.Process(in.data(), c.count, out.data(), c.count);
    // Only a complete first frame of 256 channel samples yields a hop, and its 64 samples are
    // reported as 64·stride elements.
    EXPECT_EQ(written, c.samples == 256 ? 64 * c.stride : 0);
    // One more sample completes the first frame when it was one short.
    std::vector<float> more(static_cast<size_t>(c.stride), 0.0f);
    std::vector<float> room(static_cast<size_t>(64 * c.stride));
    // The stride extra elements hold one more channel sample. That completes the frame only in the
    // 255-sample cases; the 256-sample cases have already emitted and need 63 more.
    EXPECT_EQ(s.Process(more.data(), c.stride, room.data(), 64 * c.stride), c.samples == 255 ? 64 * c.stride : 0);
  }
}

// Bins 0 to 2 and the top bin are zero after gain, even with a large DC offset that puts most
// energy in bin 0. Every bin between them keeps a nonzero real part.
TEST(SpectralSuppressorTest, EdgeBinsAreRemoved) {
  CVXSpectralSuppressor s;
  std::vector<float> in = vxscene::Noise(256, 1000.0, 6);
  for (float& x : in) {
    x += 3000.0f;  // DC
  }
  std::vector<float> out(64);
  ASSERT_EQ(s.Process(in.data(), 256, out.data(), 64), 64);
  const Complex* gained = Peer::GainedSpectrum(s);
  // s.Bins() − 1 is the top bin of the one-sided spectrum.
  for (int k : {0, 1, 2, s.Bins() - 1}) {
    EXPECT_EQ(gained[k].re, 0.0f) << k;
    EXPECT_EQ(gained[k].im, 0.0f) << k;
  }
  for (int k = 3; k < s.Bins() - 1; ++k) {
    EXPECT_NE(gained[k].re, 0.0f) << k;
  }
}

// Settled white noise at 8 kHz: the deeper the level, the lower the output.
TEST(SpectralSuppressorTest, LevelsLowerWhiteNoiseInOrderOfStrength) {
  // 260 hops of white noise at 8 kHz. Measurement starts after 140 hops, once the noise estimate
  // has settled, and stops 256 samples before the end.
  const int samples = 64 * 260;
  const std::vector<float> noise = vxscene::Noise(samples, 3000.0, 7);
  const size_t from = 64 * 140;
  const double inputDb = PowerDb(noise, from, static_cast<size_t>(samples) - 256);
  double reduction[4] = {};
  for (int level = 1; level <= 3; ++level) {
    CVXSpectralSuppressor s;
    s.SetLevel(level);
    // Blocks of 160 do not line up with the 64-sample hop, so buffering across calls is exercised
    // as well.
    const std::vector<float> out = Stream(s, noise, 160);
    // The reduction is input level minus output level over the same index range, which relies on
    // output sample j lining up with input sample j.
    reduction[level] = inputDb - PowerDb(out, from, static_cast<size_t>(samples) - 256);
    std::printf("level %d: white noise lowered by %.2f dB\n", level, reduction[level]);
  }
  // Level 1 lowers by 13 ± 2.5 dB, and each deeper level by more than 2 dB more. Level 3 lands
  // within 3.5 dB of its −28 dB setting.
  EXPECT_NEAR(reduction[1], 13.0, 2.5);
  EXPECT_GT(reduction[2], reduction[1] + 2.0);
  EXPECT_GT(reduction[3], reduction[2] + 2.0);
  EXPECT_NEAR(reduction[3], 28.0, 3.5);
}

// Speech-like bursts: 200 Hz voiced harmonics, four bursts a second.
std::vector<float> VoicedBursts(int samples, double amplitude, int rate) {
  std::vector<float> x(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    // A 4 Hz sine with its negative half clipped to 0: each burst lasts an eighth of a second and
    // is followed by an eighth of silence.
    const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * i / rate));
    double voiced = 0.0;
    // Ten harmonics of 200 Hz with 1/h amplitudes; at 8000 Hz the top one is 2000 Hz.
    for (int h = 1; h <= 10; ++h) {
      voiced += std::sin(2.0 * std::numbers::pi * 200.0 * h * i / rate) / h;
    }
    x[static_cast<size_t>(i)] = static_cast<float>(amplitude * envelope * voiced);
  }
  return x;
}

// Bursts well above settled noise come through nearly whole, while the noise
// between them is lowered.
TEST(SpectralSuppressorTest, SpeechWellAboveTheNoisePasses) {
  // Three seconds of noise, with bursts added from second 1 to second 3. Blocks of 64 match the 8
  // kHz hop.
  const int rate = 8000;
  const std::vector<float> noise = vxscene::Noise(3 * rate, 300.0, 8);
  std::vector<float> speech = VoicedBursts(2 * rate, 3000.0, rate);
  std::vector<float> in = noise;
  for (size_t i = 0; i < speech.size(); ++i) {
    in[static_cast<size_t>(rate) + i] += speech[i];
  }
  CVXSpectralSuppressor s;
  const std::vector<float> out = Stream(s, in, 64);
  // Output sample j belongs to input sample j. Output minus the clean bursts,
  // from the second half-second of speech on.
  double speechEnergy = 0.0;
  double errorEnergy = 0.0;
  for (size_t i = static_cast<size_t>(rate) + rate / 2; i < static_cast<size_t>(3 * rate) - 256; ++i) {
    const double target = speech[i - static_cast<size_t>(rate)];
    const double error = out[i] - target;
    speechEnergy += target * target;
    errorEnergy += error * error;
  }
  // Leftover noise and any damage to the bursts both count as error.
  const double speechToError = 10.0 * std::log10(speechEnergy / errorEnergy);
  // The noise power per sample is taken as 300²/3. It is multiplied by the 11744 samples the loop
  // covers (1.5·8000 − 256) to give the input ratio over the same span.
  const double inputSnr = 10.0 * std::log10(speechEnergy / (300.0 * 300.0 / 3.0 * (1.5 * rate - 256)));
  std::printf("voiced bursts: input SNR %.2f dB, output speech-to-error %.2f dB\n", inputSnr, speechToError);
  // The output must beat the input ratio by at least 3 dB.
  EXPECT_GT(speechToError, inputSnr + 3.0);
}

// The speech-band test takes a lone steady tone for interference: once the
// estimator has settled it is lowered like the noise around it.
TEST(SpectralSuppressorTest, SteadyToneAloneIsTreatedAsNoise) {
  const int samples = 64 * 260;
  const double noiseAmp = 300.0;
  // The noise RMS is taken as 300/√3, and a sine of amplitude A has RMS A/√2, so this amplitude
  // sets the tone's RMS 17 dB above the noise.
  const double toneAmp = noiseAmp / std::sqrt(3.0) * std::sqrt(2.0) * std::pow(10.0, 17.0 / 20.0);
  std::vector<float> in = vxscene::Noise(samples, noiseAmp, 8);
  const std::vector<float> tone = vxscene::Tone(1000.0, 8000.0, samples, toneAmp);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] += tone[i];
  }
  CVXSpectralSuppressor s;
  const std::vector<float> out = Stream(s, in, 64);
  // The tone is measured over hops 140 to 240, after the estimator has settled.
  const double passed = vxscene::ToneAmplitude(out.data() + 64 * 140, 64 * 100, 1000.0, 8000.0);
  const double loss = -vxscene::Db(passed / toneAmp);
  std::printf("steady tone 17 dB above the noise: lowered by %.2f dB\n", loss);
  // The settled tone must lose more than 30 dB against its input amplitude.
  EXPECT_GT(loss, 30.0);
}

// Digital silence, then noise, then speech-like bursts: nothing but finite
// samples, and the bursts come through.
TEST(SpectralSuppressorTest, SilenceBeforeOrAfterNoiseKeepsTheOutputFinite) {
  // Five seconds of zeros, one second of noise and two seconds of noise plus bursts, in two
  // orders. Level 3 is used, the deepest setting.
  const int second = 8000;
  std::vector<float> silence(static_cast<size_t>(5 * second), 0.0f);
  std::vector<float> noise = vxscene::Noise(second, 500.0, 9);
  std::vector<float> speech = vxscene::Noise(2 * second, 500.0, 10);
  const std::vector<float> bursts = VoicedBursts(2 * second, 6000.0, second);
  for (size_t i = 0; i < speech.size(); ++i) {
    speech[i] += bursts[i];
  }
  // The second order puts the silence between the noise and the speech, so zero input arrives
  // after a noise estimate already exists.
  const std::vector<float> orders[] = {Concat({silence, noise, speech}), Concat({noise, silence, speech})};
  for (const std::vector<float>& in : orders) {
    CVXSpectralSuppressor s;
    s.SetLevel(3);
    const std::vector<float> out = Stream(s, in, 80);
    // The output may fall short by the 192 samples of the first frame beyond its first hop, plus
    // up to one 80-sample block still buffered.
    ASSERT_GT(out.size(), in.size() - 192 - 80);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
    // Measurement starts one second into the speech segment.
    const size_t speechFrom = in.size() - speech.size() + static_cast<size_t>(second);
    // The speech level through the suppressor must stay within 6 dB of the input level over the
    // same span.
    EXPECT_GT(PowerDb(out, speechFrom, out.size()), PowerDb(in, speechFrom, in.size()) - 6.0);
  }
}

#if defined(__SSE__)
// Subnormals are flushed only while the suppressor runs: the caller's
// floating-point mode comes back unchanged.
TEST(SpectralSuppressorTest, CallersFloatingPointModeIsRestored) {
  CVXSpectralSuppressor s;
  std::vector<float> in = vxscene::Noise(512, 1000.0, 12);
  std::vector<float> out(512);
  const unsigned before = _mm_getcsr();
  // The caller's mode must have the mask's bits clear; otherwise the test could not tell whether
  // the suppressor's own setting leaked out.
  ASSERT_EQ(before & 0x8040u, 0u);
  s.Process(in.data(), 512, out.data(), 512);
  // The whole control/status word must match, not only those bits.
  EXPECT_EQ(_mm_getcsr(), before);
}
#endif

}  // namespace

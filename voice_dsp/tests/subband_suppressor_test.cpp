/*
 * Tests of CVXSubbandSuppressor that check the counts Process returns and the delayed, scaled copy
 * it gives with suppression off. They cover where it reads and writes in interleaved streams, how
 * output that does not fit waits for the next call, and the in-place rewrite of the input at 48000
 * Hz. Other tests check a tone's level through the higher-rate paths, the reset done by SetRate,
 * and the tracker's behaviour, reached through Synthesis()->Tracker(), on noise, tones and
 * silence. Each test builds its own suppressor with Configure and collects mono output with
 * Stream.
 */
#include "subband_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "signals.h"

namespace {

// Written into outputs beforehand; an element still holding it was never written by Process.
constexpr float kUntouched = -12345.0f;

// A suppressor at `rate` on channel (offset, stride), suppression as given.
void Configure(CVXSubbandSuppressor& s, int rate, int on, int offset = 0, int stride = 1) {
  // Suppression is set before the rate, and the channel after it; every test here uses this order.
  s.SetSuppression(on);
  s.SetRate(rate);
  s.SetChannel(offset, stride);
}

// Mono x through s in blocks of `block` samples, with room for each block.
std::vector<float> Stream(CVXSubbandSuppressor& s, std::vector<float> x, int block) {
  // x is taken by value because Process may rewrite its input, as the decimation test shows, so
  // the caller's signal stays intact.
  std::vector<float> out;
  std::vector<float> buffer(static_cast<size_t>(block));
  for (size_t i = 0; i < x.size(); i += static_cast<size_t>(block)) {
    // The last block may be shorter than block, and it is passed with room for exactly its own
    // length.
    const int n = static_cast<int>(std::min(x.size() - i, static_cast<size_t>(block)));
    const int written = s.Process(x.data() + i, n, buffer.data(), n);
    // Only the count Process reports is appended, so a call that holds samples back adds fewer.
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
  }
  return out;
}

// With no rate set, or with the rate set back to 0, Process returns 0 and writes nothing, even
// after the object has been running.
TEST(SubbandSuppressor, RateZeroGivesNothing) {
  std::vector<float> in(64, 500.0f);
  std::vector<float> out(64, kUntouched);
  CVXSubbandSuppressor s;
  EXPECT_EQ(s.Process(in.data(), 64, out.data(), 64), 0);

  Configure(s, 8000, 1);
  // Once configured at 8000 Hz, 64 samples in give 64 out.
  EXPECT_EQ(s.Process(in.data(), 64, out.data(), 64), 64);
  s.SetRate(0);
  std::fill(out.begin(), out.end(), kUntouched);
  EXPECT_EQ(s.Process(in.data(), 64, out.data(), 64), 0);
  EXPECT_EQ(out, std::vector<float>(64, kUntouched));
}

// Suppression-off delay D in samples: 120 at 8000 Hz and 240 at 16000 Hz, in proportion to the
// rate.
struct DelayCase {
  int rate;
  int delay;
};

class SuppressionOff : public ::testing::TestWithParam<DelayCase> {};

INSTANTIATE_TEST_SUITE_P(Layouts, SuppressionOff, ::testing::Values(DelayCase{8000, 120}, DelayCase{16000, 240}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The output is the input L - D samples later, scaled by the pair's gain; what
// is left after removing that is the pair's small aliasing.
TEST_P(SuppressionOff, OutputIsTheDelayedInput) {
  const DelayCase c = GetParam();
  const std::vector<float> x = vxscene::Noise(8000, 3000.0, 17);
  CVXSubbandSuppressor s;
  Configure(s, c.rate, 0);
  const std::vector<float> y = Stream(s, x, 160);
  // With suppression off, 8000 samples in blocks of 160 give exactly 8000 out.
  ASSERT_EQ(y.size(), x.size());
  // Unnormalised cross-correlation of the output against the input shifted by lag.
  auto correlation = [&](int lag) {
    double sum = 0.0;
    for (size_t n = static_cast<size_t>(lag); n < y.size(); ++n) {
      sum += static_cast<double>(y[n]) * x[n - static_cast<size_t>(lag)];
    }
    return sum;
  };
  // Scanning lags 1 to 2D from a start at lag 0, the peak must sit exactly at D.
  int best = 0;
  for (int lag = 1; lag <= 2 * c.delay; ++lag) {
    if (correlation(lag) > correlation(best)) {
      best = lag;
    }
  }
  EXPECT_EQ(best, c.delay);
  double residual = 0.0;
  double energy = 0.0;
  for (size_t n = static_cast<size_t>(c.delay); n < y.size(); ++n) {
    // 0.985 is the gain with suppression off. What remains after removing the delayed, scaled
    // input must be below −35 dB of the input energy.
    const double e = y[n] - 0.985 * x[n - static_cast<size_t>(c.delay)];
    residual += e * e;
    energy += static_cast<double>(x[n]) * x[n];
  }
  EXPECT_LT(10.0 * std::log10(residual / energy), -35.0);
}

// The first call returns its samples less the dropped hop; a partial hop waits.
TEST(SubbandSuppressor, FirstCallDropsTheInitialHop) {
  // Each pair gives the samples fed and the count expected, with room for 64. A full 64 returns
  // 64, while 60 returns 56 and the rest wait for more input.
  for (const auto& [in, expected] : {std::pair{64, 64}, std::pair{60, 56}}) {
    CVXSubbandSuppressor s;
    Configure(s, 8000, 1);
    std::vector<float> x(64, 100.0f);
    std::vector<float> out(64);
    EXPECT_EQ(s.Process(x.data(), in, out.data(), 64), expected) << in << " samples";
  }
}

TEST(SubbandSuppressor, SurplusWaitsAndLeadsTheNextCall) {
  const std::vector<float> x = vxscene::Noise(640, 3000.0, 5);
  CVXSubbandSuppressor whole;
  Configure(whole, 8000, 1);
  // Reference: all 640 samples in one call with room for all of them.
  const std::vector<float> expected = Stream(whole, x, 640);

  CVXSubbandSuppressor s;
  Configure(s, 8000, 1);
  std::vector<float> in = x;
  std::vector<float> out(640);
  std::vector<float> got;
  // With room for only 100, 100 come back and 540 stay queued.
  int written = s.Process(in.data(), 640, out.data(), 100);
  EXPECT_EQ(written, 100);
  got.insert(got.end(), out.begin(), out.begin() + written);
  // An empty input still drains the 540 waiting samples, and together the two calls equal the
  // reference.
  written = s.Process(in.data(), 0, out.data(), 640);
  EXPECT_EQ(written, 540);
  got.insert(got.end(), out.begin(), out.begin() + written);
  EXPECT_EQ(got, expected);
}

TEST(SubbandSuppressor, StrideTwoOffsetOneWritesOnlyTheOddElements) {
  const std::vector<float> mono = vxscene::Noise(800, 3000.0, 8);
  CVXSubbandSuppressor reference;
  Configure(reference, 16000, 1);
  const std::vector<float> expected = Stream(reference, mono, 160);

  // Channel 0 holds 30000 everywhere, so reading it instead of channel 1 would change the result.
  std::vector<float> interleaved(2 * mono.size(), 30000.0f);
  vxscene::PutChannel(mono, 2, 1, interleaved);
  CVXSubbandSuppressor s;
  Configure(s, 16000, 1, 1, 2);
  std::vector<float> out(interleaved.size(), kUntouched);
  std::vector<float> got;
  for (size_t i = 0; i < interleaved.size(); i += 320) {
    // Each call of 320 elements, 160 per channel, reports 320, because counts are in interleaved
    // elements.
    EXPECT_EQ(s.Process(interleaved.data() + i, 320, out.data() + i, 320), 320);
  }
  for (size_t i = 0; i < out.size(); i += 2) {
    // Every channel-0 element keeps the sentinel.
    ASSERT_EQ(out[i], kUntouched) << "element " << i;
  }
  EXPECT_EQ(vxscene::Channel(out, 2, 1, static_cast<int>(mono.size())), expected);
}

// Blocks of three-channel streams that do not end on a frame: only the
// channel's samples inside the block are read and written (the buffers are
// exactly the block's size, so the sanitizers catch any overrun).
TEST(SubbandSuppressor, BlockNotEndingOnAFrameStaysInsideIt) {
  // 151 elements per block, one more than 50 frames of three channels.
  constexpr int kBlock = 3 * 50 + 1;
  for (int rate : {8000, 48000}) {
    for (int offset = 0; offset < 3; ++offset) {
      // Channel samples inside the block: offset 0 gives 51 (positions 0 to 150), and offsets 1
      // and 2 give 50.
      const int samples = (kBlock - offset - 1) / 3 + 1;
      const std::vector<float> source = vxscene::Noise(8 * kBlock, 3000.0, 30 + offset);
      CVXSubbandSuppressor s;
      Configure(s, rate, 1, offset, 3);
      CVXSubbandSuppressor reference;
      // The reference runs mono on the same channel samples block by block, so its counts and
      // values are what the strided run must give.
      Configure(reference, rate, 1, 0, 1);
      for (int b = 0; b < 8; ++b) {
        std::vector<float> in(source.begin() + b * kBlock, source.begin() + (b + 1) * kBlock);
        std::vector<float> channel;
        for (int i = offset; i < kBlock; i += 3) {
          channel.push_back(in[static_cast<size_t>(i)]);
        }
        std::vector<float> expected(channel.size());
        const int want = reference.Process(channel.data(), samples, expected.data(), samples);

        std::vector<float> out(kBlock, kUntouched);
        const int written = s.Process(in.data(), kBlock, out.data(), kBlock);
        // The strided call reports three elements per channel sample it emits.
        ASSERT_EQ(written, 3 * want) << rate << " Hz, offset " << offset << ", block " << b;
        for (int i = 0; i < kBlock; ++i) {
          // An element belongs to the output if it lies at offset + 3k with k below the
          // reference's count; every other element must keep the sentinel.
          const bool channelSample = i >= offset && (i - offset) % 3 == 0 && (i - offset) / 3 < want;
          if (channelSample) {
            ASSERT_EQ(out[static_cast<size_t>(i)], expected[static_cast<size_t>((i - offset) / 3)]);
          } else {
            ASSERT_EQ(out[static_cast<size_t>(i)], kUntouched) << "element " << i;
          }
        }
      }
    }
  }
}

// At 48000 Hz the call rewrites the processed channel 0 of the input and leaves channel 1 alone.
// At 24000 Hz the input stays as it was.
TEST(SubbandSuppressor, AboveTwentyFourKilohertzTheInputIsDecimatedInPlace) {
  for (const auto& [rate, changed] : {std::pair{48000, true}, std::pair{24000, false}}) {
    const std::vector<float> x = vxscene::Noise(960, 3000.0, 12);
    std::vector<float> in = x;
    std::vector<float> out(in.size());
    CVXSubbandSuppressor s;
    Configure(s, rate, 1, 0, 2);
    s.Process(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(vxscene::Channel(in, 2, 1, 480), vxscene::Channel(x, 2, 1, 480)) << rate;
    EXPECT_EQ(vxscene::Channel(in, 2, 0, 480) != vxscene::Channel(x, 2, 0, 480), changed) << rate;
  }
}

// Through the converter and the banks at their reduced rate, a tone keeps its
// level.
TEST(SubbandSuppressor, ResampledRatesPassAToneWithSuppressionOff) {
  // For each rate, half a second of a 1 kHz tone of amplitude 3000, fed in 10 ms blocks.
  for (int rate : {32000, 48000, 96000}) {
    const std::vector<float> x = vxscene::Tone(1000.0, rate, rate / 2, 3000.0);
    CVXSubbandSuppressor s;
    Configure(s, rate, 0);
    const std::vector<float> y = Stream(s, x, rate / 100);
    // At most 64 samples may be held back at the end.
    ASSERT_GT(y.size(), x.size() - 64) << rate;
    // The first eighth of a second is skipped so that start-up does not count.
    const int from = rate / 8;
    const double gain = vxscene::ToneAmplitude(y.data() + from, static_cast<int>(y.size()) - from, 1000.0, rate) / 3000.0;
    // With suppression off the tone keeps 0.98 ± 0.03 of its amplitude.
    EXPECT_NEAR(gain, 0.98, 0.03) << rate;
  }
}

// The same rate again restarts the path as a new object would: empty rings,
// new banks and tracker, the first hop dropped.
TEST(SubbandSuppressor, SameRateRestartsLikeANewObject) {
  for (int rate : {8000, 16000}) {
    CVXSubbandSuppressor used;
    Configure(used, rate, 1);
    Stream(used, vxscene::Noise(3000, 3000.0, 1), 100);
    // SetRate with the rate already in effect sets the tracker's window back to 125.
    used.SetRate(rate);
    EXPECT_EQ(used.Synthesis()->Tracker().Window(), 125);

    CVXSubbandSuppressor fresh;
    Configure(fresh, rate, 1);
    const std::vector<float> x = vxscene::Noise(1600, 3000.0, 2);
    // After that reset, the used object and a new one give identical output on the same input.
    EXPECT_EQ(Stream(used, x, 64), Stream(fresh, x, 64)) << rate;
  }
}

TEST(SubbandSuppressor, EveryBandAtTheFloorWhileTheTrackerSeedsItsEstimate) {
  CVXSubbandSuppressor s;
  s.SetRate(8000);  // suppression is on from construction
  // 2960 samples (0.37 s) of a loud 440 Hz tone in 80-sample blocks; throughout this stretch every
  // one of the 16 bands sits at gain 0.2.
  Stream(s, vxscene::Tone(440.0, 8000.0, 8 * 370, 20000.0), 80);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(s.Synthesis()->Tracker().Gain(k), 0.2f) << "band " << k;
  }
}

// Measured: 13.0 dB.
TEST(SubbandSuppressor, WhiteNoiseIsLoweredByAboutThirteenDecibels) {
  const int rate = 8000;
  const std::vector<float> x = vxscene::Noise(6 * rate, 3000.0, 77);
  CVXSubbandSuppressor s;
  Configure(s, rate, 1);
  const std::vector<float> y = Stream(s, x, 80);
  // Levels are compared over the last three of six seconds, and the change must fall between −14.5
  // and −12.5 dB.
  const int from = 3 * rate;
  const double change = vxscene::Db(vxscene::Rms(y.data() + from, static_cast<int>(y.size()) - from) /
                                   vxscene::Rms(x.data() + from, static_cast<int>(x.size()) - from));
  // The measured attenuation is also recorded as a test property.
  RecordProperty("attenuation_db", std::to_string(-change));
  EXPECT_GT(change, -14.5);
  EXPECT_LT(change, -12.5);
}

// A 440 Hz tone 17 dB above the noise, starting once the tracker's window has
// reached 1000 hops, loses less than 1 dB in the second after its onset.
TEST(SubbandSuppressor, ToneWellAboveTheNoiseSurvivesItsFirstSecond) {
  const int rate = 8000;
  const int onset = 2 * rate;
  std::vector<float> x = vxscene::Noise(onset + rate, 1000.0, 41);
  const double noiseRms = vxscene::Rms(x.data(), onset);
  // A sine of amplitude A has RMS A/√2, so the tone's RMS sits 17 dB above the noise RMS measured
  // before the onset.
  const double amplitude = std::sqrt(2.0) * noiseRms * std::pow(10.0, 17.0 / 20.0);
  const std::vector<float> tone = vxscene::Tone(440.0, rate, rate, amplitude);
  for (int n = 0; n < rate; ++n) {
    x[static_cast<size_t>(onset + n)] += tone[static_cast<size_t>(n)];
  }
  CVXSubbandSuppressor on;
  Configure(on, rate, 1);
  CVXSubbandSuppressor off;
  Configure(off, rate, 0);
  const std::vector<float> suppressed = Stream(on, x, 80);
  const std::vector<float> passed = Stream(off, x, 80);
  // 120 samples is the suppression-off delay at 8000 Hz, so measurement starts where the tone
  // reaches the output.
  const int from = onset + 120;
  const int n = static_cast<int>(suppressed.size()) - from;
  // The suppressed tone is compared with the same tone through the unsuppressed path, so the
  // path's own gain cancels.
  const double change = vxscene::Db(vxscene::ToneAmplitude(suppressed.data() + from, n, 440.0, rate) /
                                   vxscene::ToneAmplitude(passed.data() + from, n, 440.0, rate));
  RecordProperty("tone_change_db", std::to_string(change));
  // The tone may lose less than 1 dB.
  EXPECT_GT(change, -1.0);
}

// Digital silence, noise, silence long enough for the smoothed levels to
// decay past the normal range, then speech-like bursts: the output stays
// finite and the levels never sit in the slow subnormal range.
TEST(SubbandSuppressor, SilenceThenNoiseThenSpeechStaysFinite) {
  const int rate = 8000;
  // One second of zeros, two of noise, three of zeros, then two seconds of 180 Hz harmonic bursts
  // under a 3 Hz half-wave envelope.
  std::vector<float> x(static_cast<size_t>(rate), 0.0f);
  const std::vector<float> noise = vxscene::Noise(2 * rate, 3000.0, 3);
  x.insert(x.end(), noise.begin(), noise.end());
  x.resize(x.size() + static_cast<size_t>(3 * rate), 0.0f);
  const size_t speechStart = x.size();
  for (int n = 0; n < 2 * rate; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double envelope = std::max(0.0, std::sin(2.0 * 3.14159265 * 3.0 * t));
    double v = 0.0;
    for (int h = 1; h <= 5; ++h) {
      v += std::sin(2.0 * 3.14159265 * 180.0 * h * t) / h;
    }
    x.push_back(static_cast<float>(8000.0 * envelope * v));
  }

  CVXSubbandSuppressor s;
  Configure(s, rate, 1);
  const std::vector<float> quiet(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(speechStart));
  // The quiet part is streamed alone so the tracker's levels can be checked before speech arrives.
  const std::vector<float> first = Stream(s, quiet, 80);
  for (int k = 0; k < 16; ++k) {
    const float level = s.Synthesis()->Tracker().Level(k);
    // FLT_MIN is the smallest normal float, so each level must be exactly zero or at least that.
    EXPECT_TRUE(level == 0.0f || level >= FLT_MIN) << "band " << k << " level " << level;
  }
  const std::vector<float> speech(x.begin() + static_cast<std::ptrdiff_t>(speechStart), x.end());
  const std::vector<float> second = Stream(s, speech, 80);
  for (const std::vector<float>* part : {&first, &second}) {
    for (float v : *part) {
      ASSERT_TRUE(std::isfinite(v));
    }
  }
  // The bursts must still come through with an RMS above 100.
  EXPECT_GT(vxscene::Rms(second.data(), static_cast<int>(second.size())), 100.0);
}

}  // namespace

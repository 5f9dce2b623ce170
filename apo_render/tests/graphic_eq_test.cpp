/*
 * Tests CVXGraphicEQ's setup and processing against bit-exact expectations. They check that flat
 * gains pass the bits through, that bands skipped for a rate do nothing, and that a tone at a
 * centre takes its band's gain. They also check that each equalized channel matches a lone
 * CVXChannelEQ, that a repeated Setup keeps the filter state while a changed format resets it to 0
 * dB, and that output is clamped. Non-finite samples and wild gains must never leave non-finite
 * output. Most comparisons use memcmp rather than a tolerance, so NaN patterns and the sign of
 * zero must match too.
 */
#include "graphic_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "signals.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The magnitude the tests expect 32-bit output to be clamped to.
constexpr float kClamp32 = 2147483648.0f;

// One gain in decibels per band, all zero by default, so Gains{} is a flat equalizer.
struct Gains {
  float g[kEqBandCount] = {};
};

Gains OneBand(int k, float db) {
  Gains gains;
  gains.g[k] = db;
  return gains;
}

std::vector<float> Noise(int count, uint32_t seed, double amplitude = 1.0) {
  return vxscene::Noise(count, amplitude, seed);
}

// Compares bit patterns: a NaN matches the same NaN, and -0.0f differs from 0.0f, unlike ==.
bool SameBits(const float* a, const float* b, int count) {
  return std::memcmp(a, b, static_cast<size_t>(count) * sizeof(float)) == 0;
}

bool AllFinite(const std::vector<float>& x) {
  for (float v : x) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

bool ChannelSameBits(const std::vector<float>& a, const std::vector<float>& b, int channels, int c) {
  // Walks only channel c of the interleaved buffers: with 3 channels and c = 1 it checks indices
  // 1, 4, 7 and so on.
  for (size_t i = static_cast<size_t>(c); i < a.size(); i += static_cast<size_t>(channels)) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

// Built for `rate` and `channels` at 32 bits with the factor the render effect uses.
void Build(CVXGraphicEQ& eq, int rate, int channels, const Gains& gains) {
  // An ASSERT here returns only from Build, and the test records the failure.
  ASSERT_EQ(eq.Setup(rate, channels, 32, kEqBandwidthFactor), 1);
  eq.SetGains(gains.g);
}

TEST(GraphicEQ, AllBandsAtZeroDbPassTheBitsThrough) {
  std::vector<float> in = Noise(9 * 480, 7);
  // Values a filter would change: subnormals, signed zeros, a NaN, the clamp limits.
  const float special[] = {1e-40f, -1e-42f, 0.0f, -0.0f, kNaN, kClamp32, -kClamp32, 3.0e8f};
  for (size_t i = 0; i < in.size(); i += 37) {
    // Every 37th sample gets the next special value in turn: index 74 gets special[2], 0.0f.
    in[i] = special[(i / 37) % std::size(special)];
  }
  for (int rate : {8000, 44100, 96000}) {
    for (int channels = 1; channels <= 9; ++channels) {
      CVXGraphicEQ eq;
      Build(eq, rate, channels, Gains{});
      // Samples, not frames: 480 frames for each channel.
      const int count = channels * 480;
      std::vector<float> buffer(in.begin(), in.begin() + count);
      eq.Process(buffer.data(), buffer.data(), count);
      EXPECT_TRUE(SameBits(buffer.data(), in.data(), count)) << rate << " Hz, " << channels << " channels";
    }
  }
}

struct SkipCase {
  int rate;
  std::set<float> skipped;
};

// Equalizing with only band k raised leaves the signal as it was exactly when
// that band is skipped for its position.
TEST(GraphicEQ, BandsSkippedForTheirPositionHaveNoEffect) {
  // The centres each rate skips; the sets grow as the rate falls, and at 44100 and 48000 no band
  // is skipped.
  const SkipCase cases[] = {{8000, {4000.0f, 8000.0f, 16000.0f}},
                            {11025, {8000.0f, 16000.0f}},
                            {16000, {8000.0f, 16000.0f}},
                            {22050, {16000.0f}},
                            {24000, {16000.0f}},
                            {32000, {16000.0f}},
                            {44100, {}},
                            {48000, {}}};
  for (const SkipCase& c : cases) {
    const std::vector<float> in = Noise(2 * 1024, 11);
    for (int k = 0; k < kEqBandCount; ++k) {
      CVXGraphicEQ eq;
      Build(eq, c.rate, 2, OneBand(k, 12.0f));
      std::vector<float> out = in;
      eq.Process(out.data(), out.data(), static_cast<int>(out.size()));
      // Passes only if the bits stay unchanged exactly when the raised band's centre is in the
      // list: a listed band that still changes the signal fails, as does an unlisted one that
      // leaves it alone.
      EXPECT_EQ(SameBits(out.data(), in.data(), static_cast<int>(in.size())), c.skipped.count(kEqCentreHz[k]) == 1)
          << c.rate << " Hz, band " << kEqCentreHz[k] << " Hz";
    }
  }
}

TEST(GraphicEQ, ToneAtABandCentreTakesTheBandGain) {
  const int rate = 48000;
  // One second of tone.
  const int frames = rate;
  for (float db : {6.0f, -6.0f, 12.0f}) {
    CVXGraphicEQ eq;
    // Band 5 is used with a 1000 Hz tone, so the test relies on that band's centre being 1000 Hz.
    Build(eq, rate, 1, OneBand(5, db));
    std::vector<float> x = vxscene::Tone(1000.0, rate, frames, 0.25);
    eq.Process(x.data(), x.data(), frames);
    // The second half, well after the band has settled.
    const double amplitude = vxscene::ToneAmplitude(x.data() + frames / 2, frames / 2, 1000.0, rate);
    // For +6 dB the expected ratio is 10^0.3 ≈ 1.995, so a 0.25 tone should come out near 0.499.
    EXPECT_NEAR(amplitude / 0.25, std::pow(10.0, db / 20.0), 1e-3) << db << " dB";
  }
}

// Slots: 1 channel {0}; 2, 3 {0, 1}; 4, 5 {0..3}; 6, 7 {0..5}; 8 {0..7}; 9 {0..5}.
TEST(GraphicEQ, ChannelsWithASlotAreEqualizedOnceAndTheOthersKeepTheirInput) {
  // Indexed by channel count, so entry 0 is unused: with 9 channels lastSlot is 5, and channels 6
  // to 8 must keep their input bits.
  const int lastSlot[] = {0, 0, 1, 1, 3, 3, 5, 5, 7, 5};
  const int frames = 600;
  const Gains gains = OneBand(6, 9.0f);
  for (int channels = 1; channels <= 9; ++channels) {
    std::vector<float> in(static_cast<size_t>(frames * channels));
    for (int c = 0; c < channels; ++c) {
      vxscene::PutChannel(Noise(frames, 100 + static_cast<uint32_t>(c)), channels, c, in);
    }
    CVXGraphicEQ eq;
    Build(eq, 48000, channels, gains);
    std::vector<float> out = in;
    eq.Process(out.data(), out.data(), static_cast<int>(out.size()));
    for (int c = 0; c < channels; ++c) {
      if (c <= lastSlot[channels]) {
        // The same channel alone through one channel EQ.
        CVXChannelEQ reference(48000.0f, 32, kEqBandwidthFactor);
        reference.SetGains(gains.g);
        std::vector<float> mono = vxscene::Channel(in, channels, c, frames);
        reference.Process(mono.data(), mono.data(), frames);
        std::vector<float> expected = in;
        vxscene::PutChannel(mono, channels, c, expected);
        EXPECT_TRUE(ChannelSameBits(out, expected, channels, c)) << channels << " channels, channel " << c;
      } else {
        EXPECT_TRUE(ChannelSameBits(out, in, channels, c)) << channels << " channels, channel " << c;
      }
    }
    EXPECT_NE(eq.Slot(lastSlot[channels]), nullptr);
    // The ternary avoids asking for a slot at or past kEqMaxSlots; below that the slot after the
    // last must be null.
    EXPECT_EQ(lastSlot[channels] + 1 < kEqMaxSlots ? eq.Slot(lastSlot[channels] + 1) : nullptr, nullptr);
  }
}

// The filter state runs on across a repeated Setup of the same format: one
// buffer split by such a Setup comes out as the whole buffer does.
TEST(GraphicEQ, SetupOfTheFormatInForceKeepsGainsAndState) {
  const Gains gains = OneBand(2, -7.5f);
  const std::vector<float> in = Noise(2 * 2000, 21);
  CVXGraphicEQ whole;
  Build(whole, 44100, 2, gains);
  std::vector<float> expected = in;
  // 4000 samples are 2000 stereo frames.
  whole.Process(expected.data(), expected.data(), 4000);

  CVXGraphicEQ split;
  Build(split, 44100, 2, gains);
  std::vector<float> out = in;
  split.Process(out.data(), out.data(), 2000);
  // Setup of the format already in force returns 0, unlike a rebuild, which returns 1.
  EXPECT_EQ(split.Setup(44100, 2, 32, kEqBandwidthFactor), 0);
  split.Process(out.data() + 2000, out.data() + 2000, 2000);
  EXPECT_TRUE(SameBits(out.data(), expected.data(), 4000));
}

TEST(GraphicEQ, SetupOfAnotherFormatRebuildsAtZeroDb) {
  const std::vector<float> in = Noise(2 * 500, 5);
  const struct {
    int rate, channels, bits;
    float factor;
  } changes[] = {{48000, 2, 32, 0.6f}, {44100, 1, 32, 0.6f}, {44100, 2, 16, 0.6f}, {44100, 2, 32, 0.5f}};
  for (const auto& change : changes) {
    CVXGraphicEQ eq;
    Build(eq, 44100, 2, OneBand(5, 6.0f));
    std::vector<float> warm = in;
    eq.Process(warm.data(), warm.data(), static_cast<int>(warm.size()));
    EXPECT_EQ(eq.Setup(change.rate, change.channels, change.bits, change.factor), 1);
    std::vector<float> out = in;
    eq.Process(out.data(), out.data(), static_cast<int>(out.size()));
    // Bit-identical output after the rebuild shows that both the +6 dB gain and the warmed filter
    // state are gone.
    EXPECT_TRUE(SameBits(out.data(), in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(eq.Slot(0)->bands[5].gainDb, 0.0f);
  }
}

TEST(GraphicEQ, OutputIsClampedToTheContainerAndANaNPasses) {
  CVXGraphicEQ eq;
  Build(eq, 48000, 1, Gains{});
  // Values above the limit and +infinity come out at kClamp32, the NaN passes unchanged, and a
  // value in range is untouched.
  float x[] = {3.0e9f, -3.0e9f, kNaN, kInf, 1.5f};
  eq.Process(x, x, 5);
  EXPECT_EQ(x[0], kClamp32);
  EXPECT_EQ(x[1], -kClamp32);
  EXPECT_TRUE(std::isnan(x[2]));
  EXPECT_EQ(x[3], kClamp32);
  EXPECT_EQ(x[4], 1.5f);

  CVXGraphicEQ sixteen;
  ASSERT_EQ(sixteen.Setup(48000, 1, 16, kEqBandwidthFactor), 1);
  // At 16 bits the clamp is plus or minus 32767.
  float y[] = {40000.0f, -40000.0f, 100.0f};
  sixteen.Process(y, y, 3);
  EXPECT_EQ(y[0], 32767.0f);
  EXPECT_EQ(y[1], -32767.0f);
  EXPECT_EQ(y[2], 100.0f);
}

// A sample that is not finite, or one that overflows a band, leaves nothing
// in the bands: from the next sample on the channel comes out as a fresh
// equalizer gives it, and the other channels are not disturbed.
TEST(GraphicEQ, ANonFiniteSampleClearsTheChannelsBands) {
  Gains gains = OneBand(5, 12.0f);
  gains.g[2] = -4.5f;
  gains.g[8] = 7.0f;
  const int frames = 960;
  const int at = 300;
  // 3e38 is finite but overflows a band under +12 dB of gain.
  for (float bad : {kNaN, kInf, -kInf, 3.0e38f}) {
    const std::vector<float> in = Noise(2 * frames, 61, 0.5);
    std::vector<float> out = in;
    // The bad value goes in frame 300 of channel 0.
    out[static_cast<size_t>(2 * at)] = bad;
    CVXGraphicEQ eq;
    Build(eq, 48000, 2, gains);
    eq.Process(out.data(), out.data(), 2 * frames);

    CVXChannelEQ fresh(48000.0f, 32, kEqBandwidthFactor);
    fresh.SetGains(gains.g);
    std::vector<float> after = vxscene::Channel(in, 2, 0, frames);
    // Frames 0 to at are dropped, so the comparison starts at the sample after the bad one.
    after.erase(after.begin(), after.begin() + at + 1);
    fresh.Process(after.data(), after.data(), static_cast<int>(after.size()));
    std::vector<float> left = vxscene::Channel(out, 2, 0, frames);
    left.erase(left.begin(), left.begin() + at + 1);
    EXPECT_TRUE(SameBits(left.data(), after.data(), static_cast<int>(after.size()))) << bad;

    CVXGraphicEQ clean;
    Build(clean, 48000, 2, gains);
    std::vector<float> expected = in;
    clean.Process(expected.data(), expected.data(), 2 * frames);
    // Channel 1 must match a run whose input had no bad sample.
    EXPECT_TRUE(ChannelSameBits(out, expected, 2, 1)) << bad;
  }
}

// A stored gain far beyond the page's range is designed at its limit: the
// output stays finite and is what +12 dB gives.
TEST(GraphicEQ, AHugeStoredGainPlaysAsTheLimit) {
  const std::vector<float> in = Noise(2 * 2000, 62, 0.5);
  CVXGraphicEQ huge, limit;
  // A gain of 1000 dB must give the same bits as 12 dB.
  Build(huge, 48000, 2, OneBand(4, 1000.0f));
  Build(limit, 48000, 2, OneBand(4, 12.0f));
  std::vector<float> a = in, b = in;
  huge.Process(a.data(), a.data(), 4000);
  limit.Process(b.data(), b.data(), 4000);
  EXPECT_TRUE(AllFinite(a));
  EXPECT_TRUE(SameBits(a.data(), b.data(), 4000));
}

// Full-scale noise and a full-scale square wave, the hardest input for a boost.
std::vector<float> LoudInput(int channels, int frames) {
  std::vector<float> x = Noise(channels * frames, 33);
  for (int f = frames / 2; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // The second half is a square wave of 24 samples per half period: a 48-frame period, 1 kHz
      // at 48 kHz.
      x[static_cast<size_t>(f * channels + c)] = (f / 24) % 2 == 0 ? 1.0f : -1.0f;
    }
  }
  return x;
}

bool AllFiniteWithin(const std::vector<float>& x, float limit) {
  for (float v : x) {
    if (!std::isfinite(v) || std::fabs(v) > limit) {
      return false;
    }
  }
  return true;
}

TEST(GraphicEQ, GainsAtTheLimitsAndNonFiniteGainsStayFinite) {
  // broken cycles NaN, +inf and -inf across the bands; bands 4 and 8 get the same finite gains in
  // both broken and brokenAsZero, so those two differ only where broken is not finite.
  Gains allUp, allDown, zigzag, broken, brokenAsZero;
  for (int k = 0; k < kEqBandCount; ++k) {
    allUp.g[k] = 12.0f;
    allDown.g[k] = -12.0f;
    zigzag.g[k] = k % 2 == 0 ? 12.0f : -12.0f;
    broken.g[k] = k % 3 == 0 ? kNaN : (k % 3 == 1 ? kInf : -kInf);
  }
  broken.g[4] = brokenAsZero.g[4] = 12.0f;
  broken.g[8] = brokenAsZero.g[8] = -12.0f;
  for (int rate : {8000, 48000, 192000}) {
    for (const Gains& gains : {allUp, allDown, zigzag, broken}) {
      CVXGraphicEQ eq;
      Build(eq, rate, 2, gains);
      // A tenth of a second at each rate.
      std::vector<float> x = LoudInput(2, rate / 10);
      eq.Process(x.data(), x.data(), static_cast<int>(x.size()));
      // Ten bands at +12 dB overlap to well under 60 dB.
      EXPECT_TRUE(AllFiniteWithin(x, 1000.0f)) << rate << " Hz";
    }
    // A gain that is not a number is 0 dB, exactly.
    CVXGraphicEQ withBroken, withZero;
    Build(withBroken, rate, 2, broken);
    Build(withZero, rate, 2, brokenAsZero);
    std::vector<float> a = LoudInput(2, 2000), b = a;
    withBroken.Process(a.data(), a.data(), 4000);
    withZero.Process(b.data(), b.data(), 4000);
    EXPECT_TRUE(SameBits(a.data(), b.data(), 4000)) << rate << " Hz";
  }
}

// Stored records carry whatever was written: gains on and off the page's
// half-decibel steps, beyond its +-12 dB, and values that are not numbers,
// changed while the stream runs.
TEST(GraphicEQ, RandomStoredGainsKeepTheOutputFinite) {
  // A fixed seed, so a failing round can be run again.
  vxscene::Xorshift random(20261216);
  const int rates[] = {8000, 16000, 44100, 48000, 96000};
  const float odd[] = {kNaN, kInf, -kInf, -0.0f};
  for (int round = 0; round < 60; ++round) {
    const int rate = rates[random.Next() % std::size(rates)];
    const int channels = 1 + static_cast<int>(random.Next() % 9);
    CVXGraphicEQ eq;
    ASSERT_EQ(eq.Setup(rate, channels, 32, kEqBandwidthFactor), 1);
    std::vector<float> x = Noise(channels * 256, random.Next());
    for (int buffer = 0; buffer < 8; ++buffer) {
      Gains gains;
      for (float& g : gains.g) {
        switch (random.Next() % 4) {
          // Gains on the page's half-decibel steps from -12 to +12 dB, then values off that grid
          // and beyond its range, then non-finite values and -0.0f, then exactly zero.
          case 0: g = static_cast<float>(static_cast<int>(random.Next() % 49) - 24) * 0.5f; break;
          case 1: g = static_cast<float>(random.Unit() * 80.0 - 40.0); break;
          case 2: g = odd[random.Next() % std::size(odd)]; break;
          default: g = 0.0f; break;
        }
      }
      // New gains on the same equalizer between buffers, so gain changes meet filter state left by
      // the earlier gains.
      eq.SetGains(gains.g);
      std::vector<float> y = x;
      eq.Process(y.data(), y.data(), static_cast<int>(y.size()));
      // kClamp32 is the bound here because the clamp should hold every output within it.
      ASSERT_TRUE(AllFiniteWithin(y, kClamp32)) << "round " << round << ", buffer " << buffer;
    }
  }
}

}  // namespace

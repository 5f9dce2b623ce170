/*
 * Tests CVXResampler on its tables, its configuration by factor or by rate, the 8000 Hz
 * pass-through, chunk-split and interleaving invariance, held decimation outputs, exact
 * steady-state counts, the interpolation queue, frequency response and output bit hashes. Helpers
 * interleave a mono signal into a buffer whose other slots hold kOther, run Decimate in place or
 * Interpolate into a separate buffer, then pull the channel back out and check that the other
 * slots still hold kOther. Every test applies a configuration (SetFactor or SetRates) before any
 * Decimate or Interpolate call.
 */
#include "resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resampler_tables.h"
#include "rt_platform.h"
#include "signals.h"
#include "test_signals.h"

namespace {

// A converter configuration: by factor (SetFactor) or by rate (SetRates).
struct Config {
  // Selects SetRates over SetFactor, which decides whether `value` is read as a rate in Hz or as
  // an integer factor.
  bool byRate;
  int value;

  std::string Name() const { return (byRate ? "rate " : "factor ") + std::to_string(value); }
  // The high rate when the low one is 8000 Hz.
  int HighRate() const { return byRate ? value : 8000 * value; }
  // Passes stride and offset through unchanged: stride is the distance between one channel's
  // samples in the buffer, offset is that channel's slot.
  void Apply(CVXResampler& r, int stride, int offset) const {
    if (byRate) {
      r.SetRates(value, stride, offset);
    } else {
      r.SetFactor(value, stride, offset);
    }
  }
};

// One factor configuration per table in kResampleFir, plus nine rates that include 8000 Hz
// (pass-through) and fractional ones such as 11025 and 44100.
std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (const ResampleFirTable& table : kResampleFir) {
    configs.push_back(Config{false, table.factor});
  }
  for (int rate : {8000, 11025, 12000, 16000, 22050, 44100, 48000, 96000, 192000}) {
    configs.push_back(Config{true, rate});
  }
  return configs;
}

struct Layout {
  int stride;
  int offset;
};
// Mono, and each slot of a two-channel interleaved buffer.
constexpr Layout kLayouts[] = {{1, 0}, {2, 0}, {2, 1}};

// The neighbouring channel of an interleaved buffer holds this, and must
// still hold it afterwards.
constexpr float kOther = -12345.5f;

// Builds mono.size() * stride floats all set to kOther, then writes the channel into its slots;
// mono {a, b} with layout {2, 1} gives {kOther, a, kOther, b}.
std::vector<float> Interleaved(const std::vector<float>& mono, const Layout& layout) {
  std::vector<float> buffer(mono.size() * static_cast<size_t>(layout.stride), kOther);
  vxscene::PutChannel(mono, layout.stride, layout.offset, buffer);
  return buffer;
}

// Checks every index outside the channel's slots (index mod stride != offset) from `from` onward;
// with stride 1 and offset 0 there are none, so it returns true.
bool OthersIntact(const std::vector<float>& buffer, const Layout& layout, size_t from) {
  for (size_t i = from; i < buffer.size(); ++i) {
    if (static_cast<int>(i % static_cast<size_t>(layout.stride)) != layout.offset && buffer[i] != kOther) {
      return false;
    }
  }
  return true;
}

// Decimates `mono` in calls of `chunks` samples, each call on a buffer of
// exactly its size; returns the channel's outputs in order.
std::vector<float> DecimateInChunks(CVXResampler& r, const std::vector<float>& mono, const Layout& layout,
                                    const std::vector<int>& chunks, bool* othersIntact) {
  std::vector<float> out;
  size_t at = 0;
  for (int chunk : chunks) {
    std::vector<float> piece(mono.begin() + static_cast<long>(at), mono.begin() + static_cast<long>(at) + chunk);
    std::vector<float> buffer = Interleaved(piece, layout);
    // Decimate writes into the same buffer, and its count is in buffer units, so n / stride
    // channel samples are read back from the front.
    const int n = r.Decimate(buffer.data(), chunk * layout.stride);
    const std::vector<float> kept = vxscene::Channel(buffer, layout.stride, layout.offset, n / layout.stride);
    out.insert(out.end(), kept.begin(), kept.end());
    *othersIntact = *othersIntact && OthersIntact(buffer, layout, 0);
    at += static_cast<size_t>(chunk);
  }
  return out;
}

// Interpolates `mono` in calls of `chunks` samples with room for every
// output of each call.
std::vector<float> InterpolateInChunks(CVXResampler& r, const std::vector<float>& mono, const Layout& layout,
                                       const std::vector<int>& chunks, bool* othersIntact) {
  std::vector<float> out;
  size_t at = 0;
  for (int chunk : chunks) {
    std::vector<float> piece(mono.begin() + static_cast<long>(at), mono.begin() + static_cast<long>(at) + chunk);
    const std::vector<float> in = Interleaved(piece, layout);
    // Room for up to 25 outputs per input plus a margin, enough for the largest table factor; a
    // chunk of 5 at stride 2 gets 266 floats.
    const int room = (25 * chunk + 8) * layout.stride;
    // Prefilled with kOther so a write into the other channel's slots is detected afterwards.
    std::vector<float> buffer(static_cast<size_t>(room), kOther);
    const int n = r.Interpolate(in.data(), chunk * layout.stride, buffer.data(), room);
    const std::vector<float> made = vxscene::Channel(buffer, layout.stride, layout.offset, n / layout.stride);
    out.insert(out.end(), made.begin(), made.end());
    *othersIntact = *othersIntact && OthersIntact(buffer, layout, 0);
    at += static_cast<size_t>(chunk);
  }
  return out;
}

// 32-bit FNV-1a over the float bit patterns, so outputs that compare equal but differ in bits
// (such as -0 and +0) hash differently.
uint32_t Hash(const std::vector<float>& x) {
  uint32_t hash = 2166136261u;
  for (float v : x) {
    hash = (hash ^ std::bit_cast<uint32_t>(v)) * 16777619u;
  }
  return hash;
}

// Expresses an amplitude ratio in decibels through vxscene::Db.
double Passband(double ratio) { return vxscene::Db(ratio); }

}  // namespace

// Checks spot tap values, that factor 9 has no table, and per table: mirror symmetry, a total of
// 1, and that each polyphase branch (taps branch, branch + factor, ...) sums to 1 / factor, so
// every interpolation phase keeps DC level once scaled by the factor.
TEST(ResampleTables, FollowTheirRule) {
  const float* two = FindResampleFir(2);
  ASSERT_NE(two, nullptr);
  EXPECT_NEAR(two[0], -0.00334251, 1e-8);
  EXPECT_NEAR(two[1], -0.001598, 1e-6);
  EXPECT_NEAR(two[2], 0.012655, 1e-6);
  EXPECT_NEAR(two[3], 0.0118261, 1e-7);
  EXPECT_NEAR(two[7], 0.42939, 1e-5);
  const float* last = FindResampleFir(24);
  ASSERT_NE(last, nullptr);
  EXPECT_NEAR(last[95], 0.03964, 1e-5);
  EXPECT_EQ(FindResampleFir(9), nullptr);

  for (const ResampleFirTable& table : kResampleFir) {
    const int n = kResampleFirTaps * table.factor;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(table.taps[i], table.taps[n - 1 - i]) << table.factor << " tap " << i;
      sum += table.taps[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << table.factor;
    for (int branch = 0; branch < table.factor; ++branch) {
      double part = 0.0;
      for (int k = 0; k < kResampleFirTaps; ++k) {
        part += table.taps[branch + k * table.factor];
      }
      // Scaling by the factor tests each branch against 1; for factor 4 a branch must sum to about
      // 0.25.
      EXPECT_NEAR(part * table.factor, 1.0, 2.5e-3) << table.factor << " branch " << branch;
    }
  }
}

// By the two-blocks-a-stage rule, 48000 Hz and factor 6 each build one stage (4 blocks together),
// and 44100 Hz builds three (6 more, 10 in all).
TEST(ResamplerConfig, ConvertersShareTheStaticTables) {
  // Only the delay lines are the converter's own: two blocks a stage.
  const int before = vxrt::TestRtHeapLiveBlocks();
  CVXResampler a;
  CVXResampler b;
  a.SetRates(48000, 1, 0);
  b.SetFactor(6, 2, 1);
  // 48000 Hz is 6 x 8000 Hz, so the rate path resolves to the same shared factor-6 table pointer.
  EXPECT_EQ(a.coef1, FindResampleFir(6));
  EXPECT_EQ(b.coef1, a.coef1);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks() - before, 4);
  CVXResampler c;
  c.SetRates(44100, 1, 0);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks() - before, 10);
}

TEST(ResamplerConfig, RefusedConfigurationsChangeNothing) {
  const std::vector<float> in = vxscene::Noise(600, 8000.0, 21u);
  // Refused are a rate above 192000, factor 9 with no table, and factors 1 and 0; each is applied
  // to b with a different stride and offset after b has already run.
  for (const Config& refused : {Config{true, 192001}, Config{false, 9}, Config{false, 1}, Config{false, 0}}) {
    for (const Config& before : {Config{true, 44100}, Config{false, 4}}) {
      CVXResampler a;
      CVXResampler b;
      before.Apply(a, 2, 1);
      before.Apply(b, 2, 1);
      std::vector<float> bufA = in;
      std::vector<float> bufB = in;
      // Both converters build identical history first, so a reset or changed setting in b would
      // show in the second call's outputs.
      a.Decimate(bufA.data(), 300);
      b.Decimate(bufB.data(), 300);
      refused.Apply(b, 1, 0);
      EXPECT_EQ(b.stride, 2);
      EXPECT_EQ(b.offset, 1);
      EXPECT_EQ(b.rate, a.rate);
      EXPECT_EQ(b.factor, a.factor);
      // Equal counts and bitwise equal buffers show that b kept its history as well as its
      // settings.
      const int nA = a.Decimate(bufA.data() + 300, 300);
      const int nB = b.Decimate(bufB.data() + 300, 300);
      EXPECT_EQ(nA, nB);
      EXPECT_EQ(bufA, bufB) << refused.Name() << " after " << before.Name();
    }
  }
}

// Reapplying the configuration already in force keeps the delay lines: silence after noise still
// yields output from the noise's tail.
TEST(ResamplerConfig, SameConfigurationKeepsTheHistory) {
  const std::vector<float> noise = vxscene::Noise(480, 8000.0, 22u);
  const std::vector<float> silence(480, 0.0f);
  for (const Config& config : {Config{true, 16000}, Config{false, 3}, Config{true, 11025}}) {
    CVXResampler kept;
    config.Apply(kept, 1, 0);
    std::vector<float> buffer = noise;
    kept.Decimate(buffer.data(), 480);
    config.Apply(kept, 1, 0);
    buffer = silence;
    const int n = kept.Decimate(buffer.data(), 480);
    EXPECT_GT(vxscene::Rms(buffer.data(), n), 1.0) << config.Name();

    // A different configuration in between starts from silence again.
    CVXResampler rebuilt;
    config.Apply(rebuilt, 1, 0);
    buffer = noise;
    rebuilt.Decimate(buffer.data(), 480);
    // Going through 32000 Hz and back rebuilds the stages, so silence afterwards gives exactly
    // zero output.
    rebuilt.SetRates(32000, 1, 0);
    config.Apply(rebuilt, 1, 0);
    buffer = silence;
    const int m = rebuilt.Decimate(buffer.data(), 480);
    EXPECT_EQ(vxscene::Rms(buffer.data(), m), 0.0) << config.Name();
  }
}

// At 8000 Hz both directions are copies: Decimate returns its count and leaves bits untouched,
// Interpolate copies as much as fits.
TEST(ResamplerPassThrough, LeavesDecimationAloneAndCopiesInterpolation) {
  CVXResampler r;
  r.SetRates(8000, 2, 1);
  std::vector<float> buffer = vxscene::Noise(64, 1000.0, 23u);
  buffer[5] = std::bit_cast<float>(0x7FC01234u);  // a NaN payload travels as it is
  const std::vector<float> original = buffer;
  EXPECT_EQ(r.Decimate(buffer.data(), 64), 64);
  // memcmp rather than EXPECT_EQ because the NaN payload never compares equal to itself.
  EXPECT_EQ(std::memcmp(buffer.data(), original.data(), 64 * sizeof(float)), 0);

  std::vector<float> out(64, kOther);
  EXPECT_EQ(r.Interpolate(original.data(), 64, out.data(), 40), 40);
  EXPECT_EQ(std::memcmp(out.data(), original.data(), 40 * sizeof(float)), 0);
  EXPECT_EQ(out[40], kOther);
  // Returns 20, not up to 40, so the 24 samples that did not fit in the previous call are not
  // carried over.
  EXPECT_EQ(r.Interpolate(original.data(), 20, out.data(), 40), 20);
}

// For every factor and rate, stride 1 and 2 with offsets 0 and 1: calls of
// any length give the outputs of one call, the stride changes no output,
// and the other channel is never written.
TEST(ResamplerChunks, AnySplitMatchesOneCall) {
  // 600 samples for decimation and 120 for interpolation, enough for several outputs at every
  // factor and rate.
  const std::vector<float> high = vxscene::Noise(600, 16000.0, 31u);
  const std::vector<float> low = vxscene::Noise(120, 16000.0, 32u);
  // Chunks of at most 5 hit many calls shorter than a factor; chunks of up to 97 cross factor
  // boundaries at odd points.
  const int maxChunks[] = {5, 97};
  for (const Config& config : AllConfigs()) {
    std::vector<float> monoDown;
    std::vector<float> monoUp;
    for (const Layout& layout : kLayouts) {
      const std::string where = config.Name() + " stride " + std::to_string(layout.stride) + " offset " +
                                std::to_string(layout.offset);
      bool intact = true;
      CVXResampler down;
      config.Apply(down, layout.stride, layout.offset);
      const std::vector<float> wholeDown =
          DecimateInChunks(down, high, layout, {static_cast<int>(high.size())}, &intact);
      CVXResampler up;
      config.Apply(up, layout.stride, layout.offset);
      const std::vector<float> wholeUp = InterpolateInChunks(up, low, layout, {static_cast<int>(low.size())}, &intact);
      // kLayouts lists stride 1 first, so its outputs become the reference the interleaved layouts
      // must equal.
      if (layout.stride == 1) {
        monoDown = wholeDown;
        monoUp = wholeUp;
      }
      EXPECT_EQ(wholeDown, monoDown) << where;
      EXPECT_EQ(wholeUp, monoUp) << where;

      for (int maxChunk : maxChunks) {
        // Derived from configuration, chunk limit and offset so each case gets its own split.
        const uint32_t seed = static_cast<uint32_t>(config.value + maxChunk + layout.offset);
        CVXResampler splitDown;
        config.Apply(splitDown, layout.stride, layout.offset);
        EXPECT_EQ(DecimateInChunks(splitDown, high, layout,
                                   vxtest::RandomSplit(static_cast<int>(high.size()), maxChunk, 16, seed), &intact),
                  wholeDown)
            << where << " decimation in chunks up to " << maxChunk;
        CVXResampler splitUp;
        config.Apply(splitUp, layout.stride, layout.offset);
        EXPECT_EQ(InterpolateInChunks(splitUp, low, layout,
                                      vxtest::RandomSplit(static_cast<int>(low.size()), maxChunk, 0, seed), &intact),
                  wholeUp)
            << where << " interpolation in chunks up to " << maxChunk;
      }
      EXPECT_TRUE(intact) << where;
    }
  }
}

// Each call passes a one-sample buffer, so Decimate can return at most one output and any other
// completed output must be held in heldCount.
TEST(ResamplerChunks, ShortFractionalDecimationHoldsWhatDoesNotFit) {
  // A call of one sample at 11025 Hz can complete two outputs; the second
  // waits for the next call instead of landing past the buffer.
  for (int rate : {11025, 22050, 44100}) {
    const std::vector<float> in = vxscene::Noise(700, 16000.0, 33u);
    CVXResampler whole;
    whole.SetRates(rate, 1, 0);
    std::vector<float> wholeBuffer = in;
    const int n = whole.Decimate(wholeBuffer.data(), 700);
    wholeBuffer.resize(static_cast<size_t>(n));

    CVXResampler single;
    single.SetRates(rate, 1, 0);
    std::vector<float> out;
    int maxHeld = 0;
    // 684 is 700 minus the 16 samples passed in the final call.
    for (int i = 0; i < 684; ++i) {
      float sample = in[static_cast<size_t>(i)];
      const int kept = single.Decimate(&sample, 1);
      ASSERT_LE(kept, 1);
      if (kept == 1) {
        out.push_back(sample);
      }
      maxHeld = std::max(maxHeld, static_cast<int>(single.heldCount));
    }
    std::vector<float> tail(in.begin() + 684, in.end());
    // The final 16-sample call returns the held output first, followed by the new ones, so the
    // concatenation matches the single call.
    const int last = single.Decimate(tail.data(), 16);
    out.insert(out.end(), tail.begin(), tail.begin() + last);
    EXPECT_EQ(out, wholeBuffer) << rate;
    // At most one output is ever held at 11025, 22050 and 44100 Hz.
    EXPECT_EQ(maxHeld, 1) << rate;
  }
}

struct SteadyCase {
  int rate;
  int high;  // samples per call at `rate`
  int low;   // samples per call at 8000 Hz
};

// Each case is 40 ms of audio (441 samples at 11025 Hz, 320 at 8000 Hz); once the first call has
// primed the fractional path, every call must convert exactly, with no drift from rounding.
TEST(ResamplerRatios, SteadyStateCallsGiveExactCounts) {
  const SteadyCase cases[] = {
      {11025, 441, 320}, {22050, 882, 320},  {44100, 1764, 320}, {12000, 480, 320},   {16000, 640, 320},
      {24000, 960, 320}, {32000, 1280, 320}, {48000, 1920, 320}, {96000, 3840, 320},  {192000, 7680, 320},
      {88200, 3200, 320}, {176400, 6400, 320}, {8000, 320, 320},
  };
  for (const SteadyCase& c : cases) {
    for (int stride : {1, 2}) {
      CVXResampler down;
      CVXResampler up;
      down.SetRates(c.rate, stride, stride - 1);
      up.SetRates(c.rate, stride, stride - 1);
      const std::vector<float> high = vxscene::Noise(c.high * stride, 8000.0, 41u);
      const std::vector<float> low = vxscene::Noise(c.low * stride, 8000.0, 42u);
      // Twice the expected output count, so room never limits Interpolate.
      std::vector<float> out(static_cast<size_t>(2 * c.high * stride));
      // The first call of a fractional path also fills the 63/64 step's history.
      for (int call = 0; call < 5; ++call) {
        std::vector<float> buffer = high;
        const int kept = down.Decimate(buffer.data(), c.high * stride);
        const int made = up.Interpolate(low.data(), c.low * stride, out.data(), static_cast<int>(out.size()));
        if (call > 0) {
          EXPECT_EQ(kept, c.low * stride) << c.rate << " call " << call;
          EXPECT_EQ(made, c.high * stride) << c.rate << " call " << call;
        }
      }
    }
  }
}

// An Interpolate call with too little room queues its extra outputs; later calls deliver the queue
// before new outputs, so the channel stream matches one unrestricted call.
TEST(ResamplerQueue, ExcessLeadsTheNextCall) {
  const Layout layout{2, 1};
  for (const Config& config : {Config{false, 4}, Config{true, 11025}, Config{true, 12000}}) {
    const std::vector<float> low = vxscene::Noise(150, 8000.0, 51u);
    bool intact = true;
    CVXResampler reference;
    config.Apply(reference, layout.stride, layout.offset);
    const std::vector<float> want = InterpolateInChunks(reference, low, layout, {150}, &intact);

    CVXResampler r;
    config.Apply(r, layout.stride, layout.offset);
    const std::vector<float> first = Interleaved(std::vector<float>(low.begin(), low.begin() + 100), layout);
    std::vector<float> out(4000, kOther);
    // 200 buffer units are 100 channel inputs; room 100 units takes 50 channel outputs and the
    // rest go to pendingCount.
    EXPECT_EQ(r.Interpolate(first.data(), 200, out.data(), 100), 100) << config.Name();
    const int queued = r.pendingCount;
    EXPECT_GT(queued, 20) << config.Name();
    // A call without input delivers part of the queue; the rest stays in front.
    EXPECT_EQ(r.Interpolate(first.data(), 0, out.data() + 100, 40), 40) << config.Name();
    EXPECT_EQ(r.pendingCount, queued - 20) << config.Name();
    const std::vector<float> rest = Interleaved(std::vector<float>(low.begin() + 100, low.end()), layout);
    const int n = r.Interpolate(rest.data(), 100, out.data() + 140, 3800);
    // 140 + n buffer units hold (140 + n) / 2 channel samples across the three calls.
    EXPECT_EQ(vxscene::Channel(out, layout.stride, layout.offset, (140 + n) / 2), want) << config.Name();
    EXPECT_TRUE(OthersIntact(out, layout, 0)) << config.Name();
  }
}

// Factor 4 turns 300 inputs into 1200 outputs; 100 are returned and the queue keeps only
// kPendingCapacity of the remaining 1100.
TEST(ResamplerQueue, BeyondFiveHundredTwelveIsDroppedExactly) {
  const std::vector<float> low = vxscene::Noise(310, 8000.0, 52u);
  CVXResampler reference;
  reference.SetFactor(4, 1, 0);
  std::vector<float> want(1240);
  // The reference converts all 310 inputs in one call with full room.
  ASSERT_EQ(reference.Interpolate(low.data(), 310, want.data(), 1240), 1240);

  CVXResampler r;
  r.SetFactor(4, 1, 0);
  std::vector<float> out(2000);
  EXPECT_EQ(r.Interpolate(low.data(), 300, out.data(), 100), 100);
  EXPECT_EQ(r.pendingCount, CVXResampler::kPendingCapacity);
  // The queue drains its 512, so 100 + 512 = 612 outputs arrive and outputs 612 to 1199 are lost.
  EXPECT_EQ(r.Interpolate(low.data(), 0, out.data() + 100, 2000), 512);
  // Outputs 612 .. 1199 are gone; the filter ran on, so the next input
  // continues where the reference is.
  EXPECT_EQ(r.Interpolate(low.data() + 300, 10, out.data() + 612, 100), 40);
  for (int i = 0; i < 612; ++i) {
    ASSERT_EQ(out[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << i;
  }
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(out[static_cast<size_t>(612 + i)], want[static_cast<size_t>(1200 + i)]) << i;
  }
}

TEST(ResamplerResponse, InterpolationKeepsDcLevel) {
  for (const ResampleFirTable& table : kResampleFir) {
    CVXResampler r;
    r.SetFactor(table.factor, 1, 0);
    const std::vector<float> in(40, 1000.0f);
    std::vector<float> out(static_cast<size_t>(40 * table.factor));
    ASSERT_EQ(r.Interpolate(in.data(), 40, out.data(), static_cast<int>(out.size())), 40 * table.factor);
    // Skips the first 8 inputs' worth of outputs, which still see the zero-filled history; after
    // that each output must stay within 2.5 of 1000.
    for (size_t i = static_cast<size_t>(8 * table.factor); i < out.size(); ++i) {
      ASSERT_NEAR(out[i], 1000.0f, 2.5) << table.factor << " output " << i;
    }
  }
}

// Measured with tones at the 8000 Hz side: a 1 kHz tone passes, a 3 kHz one
// sits on the band edge (-1.2 to -1.3 dB), a 6 kHz tone that decimation
// would alias to 2 kHz stays at or below -50 dB, and the 7 and 9 kHz images
// of 1 kHz that interpolation would leave at or below -60 dB. A table built
// for another factor moves the band edge by 20 % or more and breaks them.
TEST(ResamplerResponse, IntegerPathsPassTheBandAndRejectAliases) {
  constexpr double kAmplitude = 10000.0;
  // Outputs measured per tone; 16 more are produced and dropped as the filter's settling time.
  constexpr int kOutputs = 2048;
  for (const ResampleFirTable& table : kResampleFir) {
    const int factorL = table.factor;
    const double high = 8000.0 * factorL;
    // (kOutputs + 16) * factor inputs at the high rate must give exactly kOutputs + 16 outputs.
    auto decimated = [&](double frequency) {
      CVXResampler r;
      r.SetFactor(factorL, 1, 0);
      std::vector<float> x = vxscene::Tone(frequency, high, (kOutputs + 16) * factorL, kAmplitude);
      const int n = r.Decimate(x.data(), static_cast<int>(x.size()));
      EXPECT_EQ(n, kOutputs + 16);
      return x;
    };
    auto level = [&](const std::vector<float>& y, double frequency, double rate) {
      return vxscene::ToneAmplitude(y.data() + 16, kOutputs, frequency, rate) / kAmplitude;
    };
    EXPECT_NEAR(Passband(level(decimated(1000.0), 1000.0, 8000.0)), 0.0, 0.1) << "decimate " << factorL;
    EXPECT_NEAR(Passband(level(decimated(3000.0), 3000.0, 8000.0)), -1.25, 0.35) << "decimate " << factorL;
    // The 16 and 24 taps of factors 2 and 3 stop a little less.
    const double aliasLimit = factorL == 2 ? -48.0 : factorL == 3 ? -49.5 : -50.0;
    // Decimating to 8000 Hz folds 6000 Hz to 8000 - 6000 = 2000 Hz, so the residue is measured at
    // 2 kHz.
    EXPECT_LE(Passband(level(decimated(6000.0), 2000.0, 8000.0)), aliasLimit) << "decimate " << factorL;

    CVXResampler r;
    r.SetFactor(factorL, 1, 0);
    // kOutputs / factor + 32 low-rate inputs; the first 16 * factor outputs are skipped as
    // settling.
    const std::vector<float> x = vxscene::Tone(1000.0, 8000.0, kOutputs / factorL + 32, kAmplitude);
    std::vector<float> y(x.size() * static_cast<size_t>(factorL));
    ASSERT_EQ(r.Interpolate(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size())),
              static_cast<int>(y.size()));
    auto imageLevel = [&](double frequency) {
      return vxscene::ToneAmplitude(y.data() + 16 * factorL, static_cast<int>(y.size()) - 16 * factorL, frequency,
                                   high) /
             kAmplitude;
    };
    EXPECT_NEAR(Passband(imageLevel(1000.0)), 0.0, 0.1) << "interpolate " << factorL;
    EXPECT_LE(Passband(imageLevel(7000.0)), -60.0) << "interpolate " << factorL;
    // The 9 kHz image exists only when the high rate's Nyquist frequency exceeds it: skipped for
    // factor 2 (8000 Hz), checked from factor 3 (12000 Hz).
    if (high / 2 > 9000.0) {
      EXPECT_LE(Passband(imageLevel(9000.0)), -60.0) << "interpolate " << factorL;
    }
  }
}

TEST(ResamplerResponse, FractionalPathsPassAToneNearUnityGain) {
  // The 63/64 step's phases are not normalised (sums 0.88 to 1.12); on
  // average a tone keeps its level to within a dB.
  constexpr double kAmplitude = 10000.0;
  for (int rate : {11025, 12000, 22050, 44100}) {
    CVXResampler down;
    down.SetRates(rate, 1, 0);
    // Rate / 4 samples is a quarter second of tone.
    std::vector<float> x = vxscene::Tone(1000.0, rate, rate / 4, kAmplitude);
    const int n = down.Decimate(x.data(), static_cast<int>(x.size()));
    // The first 100 outputs, still settling, are left out of the measurement.
    EXPECT_NEAR(Passband(vxscene::ToneAmplitude(x.data() + 100, n - 100, 1000.0, 8000.0) / kAmplitude), 0.0, 1.0)
        << "decimate " << rate;

    CVXResampler up;
    up.SetRates(rate, 1, 0);
    const std::vector<float> low = vxscene::Tone(1000.0, 8000.0, 2000, kAmplitude);
    // 2000 low-rate samples are a quarter second, so rate / 4 outputs plus 100 spare fit.
    std::vector<float> y(static_cast<size_t>(rate / 4 + 100));
    const int m = up.Interpolate(low.data(), 2000, y.data(), static_cast<int>(y.size()));
    EXPECT_NEAR(Passband(vxscene::ToneAmplitude(y.data() + 400, m - 400, 1000.0, rate) / kAmplitude), 0.0, 1.0)
        << "interpolate " << rate;
  }
}

// Output bits of the native build for a fixed input (noise from the fixed
// generator, so no libm is involved): a fused multiply-add, an x87
// intermediate or a changed table in a Windows build changes them.
TEST(ResamplerGolden, OutputBitsMatchTheReviewedBuild) {
  struct GoldenCase {
    Config config;
    bool decimate;
    int outputs;
    uint32_t hash;
  };
  const GoldenCase cases[] = {
      {Config{true, 48000}, true, 147, 0x02BC8CA2u},
      {Config{true, 11025}, true, 628, 0xE66A57F9u},
      {Config{true, 44100}, true, 148, 0xB162F078u},
      {Config{true, 12000}, true, 588, 0x846F8B43u},
      {Config{true, 11025}, false, 209, 0x65B2A4BFu},
      {Config{true, 22050}, false, 418, 0x7C96A6A4u},
      {Config{true, 12000}, false, 239, 0x73F97DD5u},
      {Config{false, 24}, false, 3840, 0xB372DA68u},
  };
  // Decimation cases use all 882 samples and interpolation ones the first 160: 48000 Hz gives 882
  // / 6 = 147 outputs and factor 24 gives 160 x 24 = 3840, while fractional paths give fewer than
  // the exact ratio because their first call also fills history.
  const std::vector<float> in = vxscene::Noise(882, 16000.0, 61u);
  for (const GoldenCase& c : cases) {
    CVXResampler r;
    c.config.Apply(r, 1, 0);
    std::vector<float> out;
    if (c.decimate) {
      out = in;
      out.resize(static_cast<size_t>(r.Decimate(out.data(), 882)));
    } else {
      // Room for 882 x 24 outputs, so no interpolation case is cut short by room.
      out.resize(882 * 24);
      out.resize(static_cast<size_t>(r.Interpolate(in.data(), 160, out.data(), static_cast<int>(out.size()))));
    }
    EXPECT_EQ(static_cast<int>(out.size()), c.outputs) << c.config.Name() << (c.decimate ? " down" : " up");
    EXPECT_EQ(Hash(out), c.hash) << c.config.Name() << (c.decimate ? " down" : " up");
  }
}

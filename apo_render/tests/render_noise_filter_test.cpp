#include "render_noise_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc_refusal.h"
#include "noisy_talkers.h"
#include "signals.h"
#include "voice_scene.h"

namespace {

constexpr float kUntouched = -12345.0f;

void Request(CVXRenderNoiseFilter& f, int rate, int channels, int enable = 1) {
  f.rateRequest = rate;
  f.channelsRequest = channels;
  f.enableRequest = enable;
}

// Quiet speech-band noise over a hum, at the level of a render stream.
std::vector<float> Signal(int count, uint32_t seed) {
  std::vector<float> x = vxscene::Noise(count, 0.05, seed);
  for (int i = 0; i < count; ++i) {
    x[static_cast<size_t>(i)] += 0.1f + 0.2f * std::sin(0.05f * static_cast<float>(i));
  }
  return x;
}

bool SameBits(const float* a, const float* b, int count) {
  return std::memcmp(a, b, static_cast<size_t>(count) * sizeof(float)) == 0;
}

// Runs x through f in calls of `call` samples, in place, and returns what
// the calls wrote, one after the other.
std::vector<float> Stream(CVXRenderNoiseFilter& f, const std::vector<float>& x, int call) {
  std::vector<float> produced;
  for (size_t i = 0; i < x.size(); i += static_cast<size_t>(call)) {
    std::vector<float> buffer(x.begin() + static_cast<std::ptrdiff_t>(i),
                              x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), i + static_cast<size_t>(call))));
    const int n = f.Process(buffer.data(), buffer.data(), static_cast<int>(buffer.size()));
    produced.insert(produced.end(), buffer.begin(), buffer.begin() + n);
  }
  return produced;
}

TEST(RenderNoiseFilter, FirstProcessLatchesTheStreamFormat) {
  CVXRenderNoiseFilter f;
  EXPECT_EQ(f.Rate(), 22050);
  EXPECT_EQ(f.Channels(), 1);
  EXPECT_EQ(f.HighPassLeft().b0, 0.985f);

  Request(f, 48000, 2);
  std::vector<float> x = Signal(960, 1);
  f.Process(x.data(), x.data(), 960);
  EXPECT_EQ(f.Rate(), 48000);
  EXPECT_EQ(f.Channels(), 2);
  EXPECT_EQ(f.HighPassLeft().b0, 0.995f);
  EXPECT_EQ(f.HighPassRight().b0, 0.995f);
}

// Speech in steady noise on each of two channels, each its own talker, at
// the render stream's scale; 10 ms buffers in place. The noise in the
// speech pauses goes down on both channels, the talk spurts keep their level.
// Measured when set: noise 19.3 and 19.6 dB lower, talk 1.2 dB lower.
TEST(RenderNoiseFilter, SuppressesNoiseInSpeechPausesOnBothChannels) {
  const int rate = 48000;
  const int frames = 6 * rate;
  const NoisyTalkers talkers = MakeNoisyTalkers(rate, frames, 2);
  CVXRenderNoiseFilter f;
  Request(f, rate, 2);
  ExpectNoiseFilteredOnBothTalkers(talkers, Stream(f, talkers.stream, 2 * rate / 100), rate, 2);
}

TEST(RenderNoiseFilter, SwitchedOffCopiesAndReportsTheCount) {
  CVXRenderNoiseFilter f;
  Request(f, 48000, 2, 0);
  const std::vector<float> in = Signal(960, 2);
  std::vector<float> out(960, kUntouched);
  EXPECT_EQ(f.Process(in.data(), out.data(), 960), 960);
  EXPECT_EQ(out, in);
  EXPECT_EQ(f.Enabled(), 0);
}

TEST(RenderNoiseFilter, FiltersChannelsZeroAndOneOnly) {
  CVXRenderNoiseFilter f;
  Request(f, 48000, 4);
  std::vector<float> in = Signal(4 * 4800, 3);
  std::vector<float> out = in;
  const int n = f.Process(out.data(), out.data(), static_cast<int>(out.size()));
  ASSERT_GT(n, 0);
  ASSERT_EQ(n % 4, 0);
  // The DC and the hum go; channels 2 and 3 keep their input.
  const std::vector<float> left = vxscene::Channel(out, 4, 0, n / 4);
  double mean = 0.0;
  for (size_t i = left.size() / 2; i < left.size(); ++i) {
    mean += left[i];
  }
  EXPECT_LT(std::fabs(mean / static_cast<double>(left.size() / 2)), 0.02);
  for (int c = 2; c < 4; ++c) {
    EXPECT_EQ(vxscene::Channel(out, 4, c, n / 4), vxscene::Channel(in, 4, c, n / 4)) << "channel " << c;
  }
}

TEST(RenderNoiseFilter, SilentBlocksAreCopiedUnseen) {
  const int count = 10000;
  CVXRenderNoiseFilter f;
  Request(f, 16000, 1);
  std::vector<float> silence(count, 0.0f);
  std::vector<float> out(count, kUntouched);
  EXPECT_EQ(f.Process(silence.data(), out.data(), count), count);
  EXPECT_EQ(out, silence);

  // The filters do not see silence: noise, silence, noise gives what noise,
  // noise gives.
  const std::vector<float> a = Signal(1600, 4), b = Signal(1600, 5);
  CVXRenderNoiseFilter withSilence, without;
  Request(withSilence, 16000, 1);
  Request(without, 16000, 1);
  Stream(withSilence, a, 1600);
  Stream(withSilence, silence, 1600);
  Stream(without, a, 1600);
  EXPECT_EQ(Stream(withSilence, b, 1600), Stream(without, b, 1600));
}

// Filtered, not copied: the suppressor holds back its start-up latency.
TEST(RenderNoiseFilter, ANaNAmongZerosIsFiltered) {
  CVXRenderNoiseFilter f;
  Request(f, 16000, 1);
  std::vector<float> x(1000, 0.0f);
  x[500] = std::numeric_limits<float>::quiet_NaN();
  const int n = f.Process(x.data(), x.data(), 1000);
  EXPECT_LT(n, 1000);
  for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(x[static_cast<size_t>(i)])) << i;
  EXPECT_EQ(f.HighPassLeft().y1, 0.0f);
}

// A sample that is not finite, or one that overflows a DC blocker, leaves
// the stage working: the next buffer is finite on both channels, and the DC
// still goes.
TEST(RenderNoiseFilter, ANonFiniteSampleLeavesTheStageWorking) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 3.0e38f};
  for (float v : bad) {
    CVXRenderNoiseFilter f;
    Request(f, 48000, 2);
    std::vector<float> x = Signal(2 * 4800, 11);
    x[1001] = v;
    x[2000] = -v;
    f.Process(x.data(), x.data(), static_cast<int>(x.size()));
    for (int buffer = 0; buffer < 4; ++buffer) {
      std::vector<float> y = Signal(2 * 4800, 12 + static_cast<uint32_t>(buffer));
      const int n = f.Process(y.data(), y.data(), static_cast<int>(y.size()));
      ASSERT_EQ(n, static_cast<int>(y.size()));
      for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(y[static_cast<size_t>(i)])) << v << ", buffer " << buffer;
      if (buffer == 3) {
        for (int c = 0; c < 2; ++c) {
          const std::vector<float> channel = vxscene::Channel(y, 2, c, n / 2);
          double mean = 0.0;
          for (float s : channel) mean += s;
          EXPECT_LT(std::fabs(mean / static_cast<double>(channel.size())), 0.02) << v << ", channel " << c;
        }
      }
    }
  }
}

// In place the output runs behind the input by what the suppressors hold
// back; a silent block after such a block is moved onto its overlapping
// output range, and the result is what separate buffers give.
TEST(RenderNoiseFilter, InPlaceGivesWhatSeparateBuffersGive) {
  for (int channels : {1, 2}) {
    std::vector<float> in = Signal(20000, 6);
    std::fill(in.begin() + 4096, in.begin() + 3 * 4096, 0.0f);
    CVXRenderNoiseFilter inPlace, separate;
    Request(inPlace, 48000, channels);
    Request(separate, 48000, channels);
    std::vector<float> buffer = in;
    const int n = inPlace.Process(buffer.data(), buffer.data(), static_cast<int>(buffer.size()));
    std::vector<float> out(in.size(), kUntouched);
    ASSERT_EQ(separate.Process(in.data(), out.data(), static_cast<int>(in.size())), n);
    EXPECT_LT(n, static_cast<int>(in.size()));
    EXPECT_TRUE(SameBits(buffer.data(), out.data(), n)) << channels << " channels";
  }
}

// With 3, 5, 6 and 7 channels the blocks end on frame boundaries, so each
// suppressor and DC blocker keeps to its channel: the stream's channels 0 and
// 1 come out as each would alone through a mono stage.
TEST(RenderNoiseFilter, OddChannelCountsKeepEachChannelInItsFilters) {
  const int frames = 4000;
  for (int rate : {16000, 48000}) {
    for (int channels : {2, 3, 5, 6, 7, 8}) {
      std::vector<float> in(static_cast<size_t>(frames * channels));
      for (int c = 0; c < channels; ++c) {
        vxscene::PutChannel(Signal(frames, 40 + static_cast<uint32_t>(c)), channels, c, in);
      }
      CVXRenderNoiseFilter f;
      Request(f, rate, channels);
      std::vector<float> buffer = in;
      const int n = f.Process(buffer.data(), buffer.data(), static_cast<int>(buffer.size()));
      ASSERT_EQ(n % channels, 0);
      buffer.resize(static_cast<size_t>(n));
      for (int c = 0; c < 2; ++c) {
        CVXRenderNoiseFilter mono;
        Request(mono, rate, 1);
        std::vector<float> alone = Stream(mono, vxscene::Channel(in, channels, c, frames), frames);
        // Blocks of other lengths hold back a little more or less at the end.
        const int common = std::min(static_cast<int>(alone.size()), n / channels);
        ASSERT_GT(common, frames - 64) << channels << " channels";
        alone.resize(static_cast<size_t>(common));
        EXPECT_EQ(vxscene::Channel(buffer, channels, c, common), alone)
            << rate << " Hz, " << channels << " channels, channel " << c;
      }
    }
  }
}

struct PassCase {
  int rate;
  int channels;
};

TEST(RenderNoiseFilter, FormatsOutsideItsRangePassThrough) {
  const PassCase cases[] = {{3999, 2}, {96001, 2}, {192000, 2}, {48000, 9}, {48000, 0}, {0, 2}};
  for (const PassCase& c : cases) {
    CVXRenderNoiseFilter f;
    Request(f, 48000, 2);
    std::vector<float> warm = Signal(960, 7);
    f.Process(warm.data(), warm.data(), 960);

    Request(f, c.rate, c.channels);
    const std::vector<float> in = Signal(2 * 2000, 8);
    std::vector<float> out = in;
    EXPECT_EQ(f.Process(out.data(), out.data(), 4000), 4000);
    EXPECT_TRUE(SameBits(out.data(), in.data(), 4000)) << c.rate << " Hz, " << c.channels << " channels";

    // Back in range the stage filters again.
    Request(f, 48000, 2);
    out = in;
    f.Process(out.data(), out.data(), 4000);
    EXPECT_FALSE(SameBits(out.data(), in.data(), 4000));
  }
}

TEST(RenderNoiseFilter, WithoutItsBlockBufferThePassesThrough) {
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap cannot be made to refuse";
  }
  CVXRenderNoiseFilter* f = nullptr;
  {
    AllocRefusal refusal;
    f = new CVXRenderNoiseFilter();
  }
  Request(*f, 48000, 2);
  const std::vector<float> in = Signal(2 * 960, 9);
  std::vector<float> out(in.size(), kUntouched);
  EXPECT_EQ(f->Process(in.data(), out.data(), 1920), 1920);
  EXPECT_EQ(out, in);
  delete f;
}

// Requests come from the stored render record and the stream format: any
// sequence of them, with any buffer length, stays inside the buffer and
// keeps finite input finite.
TEST(RenderNoiseFilter, RandomRequestsAndBuffersStayInBounds) {
  vxscene::Xorshift random(4104);
  const int rates[] = {2000, 8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000};
  CVXRenderNoiseFilter f;
  for (int call = 0; call < 120; ++call) {
    if (random.Next() % 4 == 0) {
      Request(f, rates[random.Next() % std::size(rates)], static_cast<int>(random.Next() % 10),
              static_cast<int>(random.Next() % 2));
    }
    const int channels = std::max(f.channelsRequest.load(), 1);
    const int count = channels * static_cast<int>(random.Next() % 1500);
    std::vector<float> x = Signal(count, random.Next());
    if (random.Next() % 5 == 0) {
      std::fill(x.begin(), x.end(), 0.0f);
    }
    const int n = f.Process(x.data(), x.data(), count);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, count);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(x[static_cast<size_t>(i)])) << "call " << call;
    }
  }
}

}  // namespace

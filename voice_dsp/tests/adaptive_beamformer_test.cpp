#include "adaptive_beamformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_refusal.h"
#include "mic_pair.h"
#include "signals.h"
#include "test_signals.h"

namespace {

constexpr float kUntouched = -12345.0f;

// A beam former set up as the engine sets it up: suppression, then the rate.
struct BeamRig {
  explicit BeamRig(int rate, int suppression = 0) {
    bf.SetSuppression(suppression);
    bf.SetRate(rate);
  }
  std::vector<float> Run(const std::vector<float>& stereo, int chunkFrames = 80) {
    return vxscene::RunStereoToMono(
        [this](float* in, int count, float* out, int capacity) { return bf.Process(in, count, out, capacity); },
        stereo, chunkFrames);
  }
  CVXAdaptiveBeamformer bf;
};

// A voiced-speech stand-in: five harmonics of 180 Hz under a 3 Hz envelope
// that pauses half of the time.
std::vector<float> SpeechLike(int samples, double rate, double amplitude) {
  std::vector<float> x(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    const double t = n / rate;
    const double envelope = std::max(0.0, std::sin(2.0 * 3.14159265358979 * 3.0 * t));
    double v = 0.0;
    for (int h = 1; h <= 5; ++h) {
      v += std::sin(2.0 * 3.14159265358979 * 180.0 * h * t) / h;
    }
    x[static_cast<size_t>(n)] = static_cast<float>(amplitude * envelope * v);
  }
  return x;
}

// Least-squares gain of y on x delayed by `lag`, and the residual (dB) left
// once that part is removed, from sample `from` on.
struct Fit {
  double gain;
  double residualDb;
};
Fit FitDelayed(const std::vector<float>& y, const std::vector<float>& x, int lag, size_t from) {
  double yx = 0.0;
  double xx = 0.0;
  for (size_t n = from; n < y.size(); ++n) {
    const double xd = x[n - static_cast<size_t>(lag)];
    yx += y[n] * xd;
    xx += xd * xd;
  }
  const double gain = yx / xx;
  double residual = 0.0;
  for (size_t n = from; n < y.size(); ++n) {
    const double e = y[n] - gain * x[n - static_cast<size_t>(lag)];
    residual += e * e;
  }
  return {gain, 10.0 * std::log10(residual / (gain * gain * xx))};
}

bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

TEST(AdaptiveBeamformer, ReleasedGivesNothing) {
  std::vector<float> in(2 * 64, 500.0f);
  std::vector<float> out(64, kUntouched);
  CVXAdaptiveBeamformer bf;
  // Without bands the switch is only stored.
  bf.SetSuppression(1);
  bf.SetSuppression(0);
  EXPECT_EQ(bf.Process(in.data(), 128, out.data(), 64), 0);

  bf.SetRate(8000);
  EXPECT_EQ(bf.Synthesis()->suppression, 0);
  EXPECT_FALSE(bf.Synthesis()->Tracker().Enabled());
  EXPECT_EQ(bf.Process(in.data(), 128, out.data(), 64), 64);

  bf.SetRate(0);
  bf.SetSuppression(1);
  std::fill(out.begin(), out.end(), kUntouched);
  EXPECT_EQ(bf.Process(in.data(), 128, out.data(), 64), 0);
  EXPECT_EQ(out, std::vector<float>(64, kUntouched));
  bf.SetRate(8000);
  EXPECT_EQ(bf.Synthesis()->suppression, 1);
  EXPECT_TRUE(bf.Synthesis()->Tracker().Enabled());
}

// Without memory for its bands the object stays released; the next SetRate
// with memory builds it, even at the same rate.
TEST(AdaptiveBeamformer, WithoutMemoryStaysReleasedUntilTheNextRate) {
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap cannot refuse";
  }
  std::vector<float> in = vxscene::MicPair(vxscene::Noise(64, 1000.0, 4), 1.0);
  std::vector<float> out(64, kUntouched);
  CVXAdaptiveBeamformer bf;
  {
    AllocRefusal refusal;
    bf.SetRate(16000);
  }
  EXPECT_EQ(bf.Bands(), 0);
  EXPECT_EQ(bf.Process(in.data(), 128, out.data(), 64), 0);
  EXPECT_EQ(out, std::vector<float>(64, kUntouched));
  bf.SetRate(16000);
  EXPECT_EQ(bf.Bands(), 32);
  EXPECT_EQ(bf.Process(in.data(), 128, out.data(), 64), 64);
}

struct DelayCase {
  int rate;
  int delay;  // L - D
  int bands;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class IdenticalChannels : public ::testing::TestWithParam<DelayCase> {};

INSTANTIATE_TEST_SUITE_P(Layouts, IdenticalChannels,
                         ::testing::Values(DelayCase{8000, 120, 16}, DelayCase{16000, 240, 32}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// No difference in any band: the band filters pass the sum, and the output is
// the banks' delayed, slightly scaled input.
TEST_P(IdenticalChannels, ComeOutAsTheDelayedInput) {
  const DelayCase c = GetParam();
  const std::vector<float> x = vxscene::Noise(8000, 3000.0, 17);
  BeamRig rig(c.rate);
  ASSERT_EQ(rig.bf.Bands(), c.bands);
  const std::vector<float> y = rig.Run(vxscene::MicPair(x, 0.0), 160);
  ASSERT_EQ(y.size(), x.size());
  const Fit fit = FitDelayed(y, x, c.delay, static_cast<size_t>(c.delay));
  std::printf("%d Hz: gain %.4f, residual %.1f dB\n", c.rate, fit.gain, fit.residualDb);
  EXPECT_NEAR(fit.gain, 0.984, 0.004);
  EXPECT_LT(fit.residualDb, -35.0);
  // One lag off leaves most of the signal unexplained.
  EXPECT_GT(FitDelayed(y, x, c.delay + 1, static_cast<size_t>(c.delay + 1)).residualDb, -3.0);
}

// The first call returns its frames less the dropped hop; a partial hop waits.
TEST(AdaptiveBeamformer, FirstCallDropsTheInitialHop) {
  for (const auto& [frames, expected] : {std::pair{64, 64}, std::pair{60, 56}}) {
    BeamRig rig(8000, 1);
    std::vector<float> in = vxscene::MicPair(vxscene::Noise(64, 1000.0, 3), 1.0);
    std::vector<float> out(64, kUntouched);
    EXPECT_EQ(rig.bf.Process(in.data(), 2 * frames, out.data(), 64), expected) << frames << " frames";
    EXPECT_NE(out[static_cast<size_t>(expected) - 1], kUntouched);
    if (expected < 64) {
      EXPECT_EQ(out[static_cast<size_t>(expected)], kUntouched);
    }
  }
}

// A frontal tone among side noise, long enough for the band filters to adapt.
std::vector<float> Scene(int rate, int samples) {
  const std::vector<float> front = vxscene::Tone(440.0, rate, samples, 2000.0);
  return vxscene::Mix(vxscene::MicPair(front, 0.0), vxscene::MicPair(vxscene::Noise(samples, 2000.0, 19), 2.0));
}

// Chunks of random size with capacities alternately below and above them
// (the surplus leading the next call), then calls without input until
// nothing is left: the stream equals that of one large call.
TEST(AdaptiveBeamformer, OutputDoesNotDependOnChunksOrCapacities) {
  for (int rate : {8000, 16000, 48000}) {
    const int frames = rate / 2;
    const std::vector<float> stereo = Scene(rate, frames);
    BeamRig whole(rate);
    const std::vector<float> expected = whole.Run(stereo, frames);
    ASSERT_GE(expected.size(), static_cast<size_t>(frames - 256)) << rate;

    BeamRig rig(rate);
    vxscene::Xorshift random(static_cast<uint32_t>(rate));
    std::vector<float> got;
    std::vector<float> out(2 * static_cast<size_t>(frames));
    size_t at = 0;
    int call = 0;
    int swing = 0;
    for (int chunk : vxtest::RandomSplit(frames, 300, 1, 23)) {
      std::vector<float> in(stereo.begin() + static_cast<std::ptrdiff_t>(at),
                            stereo.begin() + static_cast<std::ptrdiff_t>(at + 2 * static_cast<size_t>(chunk)));
      at += in.size();
      // What one call keeps back the next call gets room for, so the surplus
      // never outgrows the interpolator's queue.
      if (call++ % 2 == 0) {
        swing = static_cast<int>(random.Next() % static_cast<uint32_t>(std::min(chunk, 200) + 1));
      } else {
        swing = -swing;
      }
      const int capacity = std::max(0, chunk - swing);
      const int written = rig.bf.Process(in.data(), static_cast<int>(in.size()), out.data(), capacity);
      ASSERT_LE(written, capacity);
      got.insert(got.end(), out.begin(), out.begin() + written);
    }
    std::vector<float> none(2, 0.0f);
    for (int written = 1; written > 0;) {
      written = rig.bf.Process(none.data(), 0, out.data(), 512);
      got.insert(got.end(), out.begin(), out.begin() + written);
    }
    ASSERT_EQ(got.size(), expected.size()) << rate;
    for (size_t n = 0; n < got.size(); ++n) {
      ASSERT_EQ(got[n], expected[n]) << rate << " Hz, sample " << n;
    }
  }
}

// The same rate again empties the rings, re-primes the band filters and
// rebuilds the banks: while the filters prime, the output is that of a new
// object, starting with the first hop dropped.
TEST(AdaptiveBeamformer, SameRateRestartsWithTheFirstHopDropped) {
  for (int rate : {8000, 16000}) {
    BeamRig used(rate, 1);
    used.Run(Scene(rate, 3 * rate));
    used.bf.SetRate(rate);
    EXPECT_EQ(used.bf.Synthesis()->Tracker().Window(), CVXAdaptiveBeamformer::kTrackerWindow);
    for (int b = 0; b < used.bf.Bands(); ++b) {
      const CVXBeamBandFilter& f = *used.bf.BandFilter(b);
      ASSERT_EQ(f.priming, 1) << b;
      ASSERT_TRUE(std::all_of(f.coefficients.base, f.coefficients.base + f.taps, [](float c) { return c == 0.0f; }));
    }

    BeamRig fresh(rate, 1);
    const std::vector<float> stereo = Scene(rate, 1600);
    std::vector<float> a(stereo.begin(), stereo.begin() + 2 * 60);
    std::vector<float> b = a;
    std::vector<float> outA(60);
    std::vector<float> outB(60);
    // Whole hops of the 60 frames, with the zero hop in place of the dropped one.
    const int whole = 60 / used.bf.hop * used.bf.hop;
    EXPECT_EQ(used.bf.Process(a.data(), 120, outA.data(), 60), whole) << rate;
    EXPECT_EQ(fresh.bf.Process(b.data(), 120, outB.data(), 60), whole);
    EXPECT_EQ(outA, outB);
    const std::vector<float> rest(stereo.begin() + 2 * 60, stereo.end());
    EXPECT_EQ(used.Run(rest), fresh.Run(rest)) << rate;
  }
}

// Above 24000 Hz the banks run on a decimated copy: 32 bands at half or a
// quarter of the rate, the stereo input decimated in place, and a frontal
// tone through at the banks' gain.
TEST(AdaptiveBeamformer, AboveTwentyFourKilohertzTheBanksRunDecimated) {
  for (int rate : {24000, 32000, 48000, 96000}) {
    BeamRig rig(rate);
    EXPECT_EQ(rig.bf.Bands(), 32);
    EXPECT_EQ(rig.bf.resampling, rate > 24000 ? 1 : 0);
    const std::vector<float> x = vxscene::Tone(1000.0, rate, rate / 2, 3000.0);
    const std::vector<float> stereo = vxscene::MicPair(x, 0.0);
    std::vector<float> in(stereo.begin(), stereo.begin() + 2 * 480);
    std::vector<float> out(480);
    rig.bf.Process(in.data(), static_cast<int>(in.size()), out.data(), 480);
    const std::vector<float> head(stereo.begin(), stereo.begin() + 2 * 480);
    EXPECT_EQ(in != head, rate > 24000) << rate;

    const std::vector<float> y = rig.Run(std::vector<float>(stereo.begin() + 2 * 480, stereo.end()), rate / 100);
    const int from = rate / 8;
    const double gain = vxscene::ToneAmplitude(y.data() + from, static_cast<int>(y.size()) - from, 1000.0, rate) / 3000.0;
    EXPECT_NEAR(gain, 0.98, 0.03) << rate;
  }
}

// An interferer from the side: the same source reaches the right microphone
// `delay` samples later (8.6 cm at 90 degrees at both rates).
struct SideCase {
  int rate;
  double delay;
};
constexpr SideCase kSideCases[] = {{8000, 2.0}, {16000, 4.0}};
constexpr int kSceneSeconds = 8;
// The band filters adapt slowly (sign-error steps); the last two seconds
// count.
constexpr int kAdaptedFrom = 6;

double LevelDb(const std::vector<float>& x, int rate) {
  const int from = kAdaptedFrom * rate;
  return 20.0 * std::log10(vxscene::Rms(x.data() + from, static_cast<int>(x.size()) - from));
}

// Side noise against the same noise from the front, and against what the
// fixed beam (L + R) / 2 alone leaves of it. Measured: 5.9 and 6.2 dB below
// the front, 3.1 and 3.3 dB below the fixed beam (0.2 dB in the first second).
TEST(AdaptiveBeamformer, SideInterfererComesOutBelowTheSameFromTheFront) {
  for (const SideCase& c : kSideCases) {
    const std::vector<float> noise = vxscene::Noise(kSceneSeconds * c.rate, 3000.0, 29);
    const std::vector<float> sideScene = vxscene::MicPair(noise, c.delay);
    BeamRig front(c.rate);
    BeamRig side(c.rate);
    const std::vector<float> frontOut = front.Run(vxscene::MicPair(noise, 0.0), c.rate / 100);
    const std::vector<float> sideOut = side.Run(sideScene, c.rate / 100);
    std::vector<float> fixedBeam(noise.size());
    for (size_t n = 0; n < noise.size(); ++n) {
      fixedBeam[n] = 0.5f * (sideScene[2 * n] + sideScene[2 * n + 1]);
    }
    const double belowFront = LevelDb(frontOut, c.rate) - LevelDb(sideOut, c.rate);
    const double belowFixed = LevelDb(fixedBeam, c.rate) - LevelDb(sideOut, c.rate);
    std::printf("%d Hz: side noise %.1f dB below the front, %.1f dB below the fixed beam\n", c.rate, belowFront, belowFixed);
    RecordProperty("below_front_db_" + std::to_string(c.rate), std::to_string(belowFront));
    EXPECT_GT(belowFront, 5.0) << c.rate;
    EXPECT_GT(belowFixed, 2.0) << c.rate;
  }
}

// Broadside speech-like bursts with side noise: the speech leaves at the
// banks' gain (0.97 to 1.0 over the band), and in its pauses the filters
// adapt to the noise. Measured: gains 0.973 and 0.976, noise 5.8 and 6.1 dB
// below the same noise from the front.
TEST(AdaptiveBeamformer, BroadsideSpeechIsKeptAmongSideNoise) {
  for (const SideCase& c : kSideCases) {
    const int samples = kSceneSeconds * c.rate;
    const int lag = c.rate > 12000 ? 240 : 120;
    const std::vector<float> speech = SpeechLike(samples, c.rate, 3000.0);
    const std::vector<float> noise = vxscene::Noise(samples, 1500.0, 37);
    BeamRig rig(c.rate);
    const std::vector<float> y =
        rig.Run(vxscene::Mix(vxscene::MicPair(speech, 0.0), vxscene::MicPair(noise, c.delay)), c.rate / 100);
    const size_t from = static_cast<size_t>(kAdaptedFrom * c.rate);
    const Fit fit = FitDelayed(y, speech, lag, from);
    std::vector<float> residual(y.size() - from);
    for (size_t n = from; n < y.size(); ++n) {
      residual[n - from] = static_cast<float>(y[n] - fit.gain * speech[n - static_cast<size_t>(lag)]);
    }
    // From the front the noise would leave as 0.984 times itself.
    const double frontNoise = 0.984 * vxscene::Rms(noise.data() + from - lag, static_cast<int>(residual.size()));
    const double belowFront = vxscene::Db(frontNoise / vxscene::Rms(residual.data(), static_cast<int>(residual.size())));
    std::printf("%d Hz: speech gain %.4f, side noise %.1f dB below the front\n", c.rate, fit.gain, belowFront);
    EXPECT_GT(fit.gain, 0.95) << c.rate;
    EXPECT_LT(fit.gain, 1.0) << c.rate;
    EXPECT_GT(belowFront, 4.0) << c.rate;
  }
}

TEST(AdaptiveBeamformer, SilenceThenNoiseStaysFinite) {
  for (int rate : {8000, 16000}) {
    for (int suppression : {0, 1}) {
      std::vector<float> source(static_cast<size_t>(rate), 0.0f);
      const std::vector<float> noise = vxscene::Noise(2 * rate, 3000.0, 3);
      source.insert(source.end(), noise.begin(), noise.end());
      source.resize(source.size() + static_cast<size_t>(2 * rate), 0.0f);
      source.insert(source.end(), noise.begin(), noise.end());
      BeamRig rig(rate, suppression);
      const std::vector<float> y = rig.Run(vxscene::MicPair(source, 2.0), rate / 100);
      EXPECT_TRUE(AllFinite(y)) << rate << " Hz, suppression " << suppression;
      const int last = rate;
      EXPECT_GT(vxscene::Rms(y.data() + y.size() - last, last), 100.0);
    }
  }
}

}  // namespace

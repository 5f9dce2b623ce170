// The beam band filter's and the beam formers' exact output on fixed input,
// hashed over every sample they gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "adaptive_beamformer.h"
#include "beam_band_filter.h"
#include "echo_scene.h"
#include "mic_pair.h"
#include "output_pin.h"
#include "phase_beamformer.h"
#include "signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A band's fixed beam and noise reference: the noise leaks into the sum
// through a short path, and a talker's spurts (with pauses in which the
// filter adapts) come on top of it.
struct BandInput {
  std::vector<float> sum;
  std::vector<float> diff;
};

BandInput MakeBandInput(int count, uint32_t seed) {
  BandInput in;
  in.diff = vxscene::Noise(count, 3000.0, seed);
  const std::vector<float> talk = vxscene::SpeechLikeFarEnd(4000.0, count, 1500.0, seed + 1);
  in.sum.resize(static_cast<size_t>(count));
  for (size_t n = 0; n < in.sum.size(); ++n) {
    const float older = n >= 2 ? in.diff[n - 2] : 0.0f;
    in.sum[n] = 0.4f * in.diff[n] - 0.2f * older + talk[n];
  }
  return in;
}

struct BandCase {
  int bands;
  int band;
  vxtest::OutputPin pin;
};

// Each tap count and decision ratio of both layouts.
const BandCase kBandCases[] = {
    {16, 1, {0xbfb525d4a2951937ull, 0xbfb525d4a2951937ull, 0xbfb525d4a2951937ull}},
    {16, 2, {0xcc8c8eab5dc5e58eull, 0xcc8c8eab5dc5e58eull, 0xcc8c8eab5dc5e58eull}},
    {16, 3, {0xe6c21600d53e2b64ull, 0xe6c21600d53e2b64ull, 0xe6c21600d53e2b64ull}},
    {16, 6, {0x72c4255adbb91484ull, 0x72c4255adbb91484ull, 0x72c4255adbb91484ull}},
    {16, 8, {0x71e525381d8e3f50ull, 0x71e525381d8e3f50ull, 0x71e525381d8e3f50ull}},
    {16, 15, {0x84fc91ca2ac1b855ull, 0x84fc91ca2ac1b855ull, 0x84fc91ca2ac1b855ull}},
    {32, 1, {0xf5a51c66034e3562ull, 0xf5a51c66034e3562ull, 0xf5a51c66034e3562ull}},
    {32, 6, {0x30630a7747b8dbb9ull, 0x30630a7747b8dbb9ull, 0x30630a7747b8dbb9ull}},
    {32, 10, {0x17f1e0b9b065c4e3ull, 0x17f1e0b9b065c4e3ull, 0x17f1e0b9b065c4e3ull}},
    {32, 16, {0x92b28c998abf7634ull, 0x92b28c998abf7634ull, 0x92b28c998abf7634ull}},
    {32, 31, {0x561bbb5486efd4ceull, 0x561bbb5486efd4ceull, 0x561bbb5486efd4ceull}},
};

constexpr int kBandSamples = 6000;
constexpr int kRestartAt = 4000;
constexpr int kBandBlock = 40;

// Every output and, at the end, the coefficients; the filter restarts part
// way through, as a new rate of the same value restarts it in the beam former.
TEST(BeamBandFilterPin, OutputAndCoefficientsAreUnchanged) {
  for (const BandCase& c : kBandCases) {
    const BandInput in = MakeBandInput(kBandSamples, static_cast<uint32_t>(100 * c.bands + c.band));
    CVXRingBuffer sum(256);
    CVXRingBuffer diff(256);
    CVXRingBuffer out(256);
    CVXBeamBandFilter filter;
    filter.Setup(&sum, &diff, &out, c.band, c.bands);
    vxtest::OutputHash hash;
    for (int at = 0; at < kBandSamples; at += kBandBlock) {
      if (at == kRestartAt) {
        filter.Restart();
      }
      for (int i = at; i < at + kBandBlock; ++i) {
        sum.Push(in.sum[static_cast<size_t>(i)]);
        diff.Push(in.diff[static_cast<size_t>(i)]);
      }
      filter.Process();
      float v = 0.0f;
      while (out.Pop(v)) {
        hash.Add(&v, 1);
      }
    }
    // The pin covers the adaptation, not only the plain sums of priming.
    const float* w = filter.coefficients.base;
    EXPECT_TRUE(std::any_of(w, w + filter.taps, [](float v) { return v != 0.0f; }));
    hash.Add(w, static_cast<size_t>(filter.taps));
    EXPECT_EQ(hash.Value(), c.pin.ForThisBuild())
        << "PIN band " << c.band << " of " << c.bands << " 0x" << std::hex << hash.Value() << "ull";
  }
}

// A talker in front and noise from 60 degrees to the side, 6 cm apart.
std::vector<float> SideScene(int rate, int seconds) {
  // The nearest whole delay: a fractional one costs a long interpolator.
  const double delay = std::round(vxscene::InterMicDelay(kPi / 3.0, 0.06, rate));
  return vxscene::MakeSideInterferer(rate, seconds * rate, 2000.0, 1500.0, delay, 51, 52).mix;
}

constexpr int kBeamSeconds = 2;

// The hash of a stereo-in, mono-out block's output for that scene, fed in
// 10 ms chunks.
uint64_t BeamHash(const vxscene::StereoToMono& process, int rate) {
  vxtest::OutputHash hash;
  hash.Add(vxscene::RunStereoToMono(process, SideScene(rate, kBeamSeconds), rate / 100));
  return hash.Value();
}

struct BeamCase {
  int rate;
  int setting;  // the adaptive one's suppression, the phase one's frame high-pass
  vxtest::OutputPin pin;
};

// The engine's internal rates from 8000 to 24000 Hz, and the converting
// paths above them.
const BeamCase kAdaptiveCases[] = {
    {8000, 0, {0x9c3e26a9a447ef42ull, 0x4d11c70cab52a8ffull, 0x4d11c70cab52a8ffull}},
    {8000, 1, {0x27a4ebeaabcb966full, 0x64d876c02ba1b72eull, 0x64d876c02ba1b72eull}},
    {16000, 1, {0x15889acdd54179e1ull, 0xc919b37ecf1f7c59ull, 0xc919b37ecf1f7c59ull}},
    {24000, 0, {0x56e628cefbe633f1ull, 0x49b01930e3e4da24ull, 0x49b01930e3e4da24ull}},
    {24000, 1, {0x788dba45264cb3bdull, 0xc63636bb98f14015ull, 0xc63636bb98f14015ull}},
    {48000, 1, {0x91864404b2b7d108ull, 0x91927fb7e8138b5cull, 0x91927fb7e8138b5cull}},
};

TEST(AdaptiveBeamformerPin, OutputIsUnchanged) {
  for (const BeamCase& c : kAdaptiveCases) {
    CVXAdaptiveBeamformer bf;
    bf.SetSuppression(c.setting);
    bf.SetRate(c.rate);
    const uint64_t value = BeamHash(
        [&bf](float* in, int count, float* out, int capacity) { return bf.Process(in, count, out, capacity); }, c.rate);
    EXPECT_EQ(value, c.pin.ForThisBuild())
        << "PIN adaptive " << c.rate << " " << c.setting << " 0x" << std::hex << value << "ull";
  }
}

// At 8000 Hz without conversion, with the frame high-pass on (as built) and
// off (as the engine runs it); the fractional and integer conversions above.
const BeamCase kPhaseCases[] = {
    {8000, 1, {0x11790bad1837c53bull, 0x11790bad1837c53bull, 0x11790bad1837c53bull}},
    {8000, 0, {0x6de3d49e89405af2ull, 0x6de3d49e89405af2ull, 0x6de3d49e89405af2ull}},
    {16000, 0, {0x75672c422863cea0ull, 0x75672c422863cea0ull, 0x75672c422863cea0ull}},
    {22050, 0, {0x79ba4d1caf28167full, 0x79ba4d1caf28167full, 0x79ba4d1caf28167full}},
    {48000, 0, {0x3e53adbcc8565f16ull, 0x3e53adbcc8565f16ull, 0x3e53adbcc8565f16ull}},
};

TEST(PhaseBeamformerPin, OutputIsUnchanged) {
  for (const BeamCase& c : kPhaseCases) {
    CVXPhaseBeamformer bf(c.rate);
    bf.highPassFrames = c.setting;
    const uint64_t value = BeamHash(
        [&bf](float* in, int count, float* out, int capacity) { return bf.Process(in, count, out, capacity); }, c.rate);
    EXPECT_EQ(value, c.pin.ForThisBuild())
        << "PIN phase " << c.rate << " " << c.setting << " 0x" << std::hex << value << "ull";
  }
}

}  // namespace

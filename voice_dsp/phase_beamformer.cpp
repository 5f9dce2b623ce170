/*
 * Turns interleaved stereo into mono around the frame work. When the input rate is not 8000 Hz,
 * each channel is first decimated to 8000 Hz. Frames of 256 samples slide forward by 32 and are
 * windowed, with an optional high-pass before the window. Each frame is processed, overlap-added,
 * and its 32 new samples are delivered, through the interpolator when resampling. Output beyond
 * the caller's capacity waits in outputRing and goes out first on the next call. After a
 * divergence, Process bypasses the frame work until SetRate resets the state.
 */
#include "phase_beamformer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 96000;
constexpr int kFftReal = 2;
constexpr int kOutputRingLength = 256;

// The window is sin squared over 257 steps, so neither end sample is zero; for n = 127 it gives
// sin^2(pi*128/257), just under 1.
std::array<float, CVXPhaseBeamformer::kFrameLength> MakeHannWindow() {
  std::array<float, CVXPhaseBeamformer::kFrameLength> w{};
  for (int n = 0; n < CVXPhaseBeamformer::kFrameLength; ++n) {
    const double s = std::sin(std::numbers::pi * (n + 1) / (CVXPhaseBeamformer::kFrameLength + 1));
    w[static_cast<size_t>(n)] = static_cast<float>(s * s);
  }
  return w;
}

// Analysis and synthesis window.
const std::array<float, CVXPhaseBeamformer::kFrameLength> kHannWindow256 = MakeHannWindow();

}  // namespace

CVXPhaseBeamformer::CVXPhaseBeamformer(int rate) {
  outputRing.Resize(kOutputRingLength, 0);
  fft.Setup(kFftReal, kFrameLength);
  SetRate(rate);
  Reset();
}

CVXPhaseBeamformer::~CVXPhaseBeamformer() = default;

int CVXPhaseBeamformer::SetRate(int rate) {
  // A divergence is cleared only here, with a full Reset, and before the rate is checked.
  if (diverged != 0) {
    Reset();
    diverged = 0;
  }
  if (rate < kMinRate || rate > kMaxRate) {
    return 0;
  }
  if (rate == kInternalRate) {
    resampling = 0;
  } else {
    resampling = 1;
    downLeft.SetRates(rate, 2, 0);
    downRight.SetRates(rate, 2, 1);
    up.SetRates(rate, 1, 0);
  }
  // Frame work always runs at 8000 Hz, so both high-pass filters take the 8000 Hz pole of 0.98.
  internalRate = kInternalRate;
  highPassLeft.SetRate(kInternalRate);
  highPassRight.SetRate(kInternalRate);
  outputRing.Reset();
  return 1;
}

void CVXPhaseBeamformer::Reset() {
  firstFrame = 1;
  for (int32_t& n : binCounts) {
    n = 0;
  }
  std::memset(acc, 0, sizeof(acc));
  frameFill = 0;
  for (int k = 0; k < kBins; ++k) {
    H[k] = {1.0f, 0.0f};
    W[k] = {0.0f, 0.0f};
    D[k] = {0.0f, 0.0f};
  }
}

int CVXPhaseBeamformer::Process(float* in, int count, float* out, int capacity) {
  if (diverged != 0) {
    return Bypass(in, count, out, capacity);
  }
  if (resampling != 0) {
    // count becomes the count returned by the right decimator, and the frame loop then reads `in`
    // as interleaved pairs of that many floats.
    downLeft.Decimate(in, count);
    count = downRight.Decimate(in, count);
  }

  // Output at 8000 Hz goes straight to `out`, or through the interpolator's
  // block when resampling; `taken` counts it against the capacity either way.
  int written = 0;
  int taken = 0;
  auto flush = [&] {
    if (upFill > 0) {
      written += up.Interpolate(upBlock, upFill, out + written, capacity - written);
      upFill = 0;
    }
  };
  auto deliver = [&](float sample) {
    if (resampling == 0) {
      out[written++] = sample;
    } else {
      upBlock[upFill++] = sample;
      if (upFill == kUpBlockLength) {
        flush();
      }
    }
    ++taken;
  };

  float sample = 0.0f;
  // Samples queued by earlier calls go out before any new frame, which keeps the output in order.
  while (taken < capacity && outputRing.Pop(sample)) {
    deliver(sample);
  }

  for (;;) {
    // A full frame left by the previous pass slides one hop, keeping its newest 224 samples as the
    // start of the next frame.
    if (frameFill == kFrameLength) {
      std::memmove(leftFrame, leftFrame + kHop, (kFrameLength - kHop) * sizeof(float));
      std::memmove(rightFrame, rightFrame + kHop, (kFrameLength - kHop) * sizeof(float));
      frameFill -= kHop;
    }
    // A trailing odd float is no stereo frame.
    while (count >= 2 && frameFill < kFrameLength) {
      leftFrame[frameFill] = in[0];
      rightFrame[frameFill] = in[1];
      ++frameFill;
      in += 2;
      count -= 2;
    }
    if (frameFill < kFrameLength) {
      break;
    }
    WindowFrames();
    ProcessFrame();
    OverlapAdd();
    // Each frame yields 32 new samples; those that do not fit the capacity are queued in the
    // 256-entry outputRing.
    for (int n = 0; n < kHop; ++n) {
      if (taken < capacity) {
        deliver(acc[n]);
      } else {
        outputRing.Push(acc[n]);
      }
    }
    firstFrame = 0;
  }
  // A partial interpolator block is sent here, so that the returned count covers every sample
  // taken in this call.
  flush();
  return written;
}

int CVXPhaseBeamformer::Bypass(const float* in, int count, float* out, int capacity) const {
  int n = (count + 1) / 2;
  if (n > capacity) {
    n = capacity;
  }
  for (int i = 0; i < n; ++i) {
    out[i] = (in[2 * i] + in[2 * i]) * 0.5f;
  }
  return n;
}

void CVXPhaseBeamformer::WindowFrames() {
  for (int n = 0; n < kFrameLength; ++n) {
    float l = leftFrame[n];
    float r = rightFrame[n];
    if (highPassFrames != 0) {
      l = highPassLeft.Process(l);
      r = highPassRight.Process(r);
    }
    winL[n] = l * kHannWindow256[static_cast<size_t>(n)];
    winR[n] = r * kHannWindow256[static_cast<size_t>(n)];
  }
}

void CVXPhaseBeamformer::OverlapAdd() {
  // acc shifts one hop and its newest hop is zeroed before the frame is added, so acc[0..31] then
  // holds the sum of eight overlapping frames, ready to deliver.
  std::memmove(acc, acc + kHop, (kFrameLength - kHop) * sizeof(float));
  std::memset(acc + kFrameLength - kHop, 0, kHop * sizeof(float));
  for (int n = 0; n < kFrameLength; ++n) {
    acc[n] = acc[n] + z[n] * kHannWindow256[static_cast<size_t>(n)] * 0.45f + 0.5f;
  }
}

float CVXPhaseBeamformer::BeamThreshold() const {
  return std::sin(0.1769764f) * static_cast<float>(internalRate) * 62.831856f / 8448000.0f;
}

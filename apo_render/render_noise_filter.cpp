#include "render_noise_filter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "rt_memory.h"

namespace {

constexpr int kBlockBufferFloats = 4106;
constexpr int kStartRate = 22050;
// The pole the DC blockers start with, before any rate is latched.
constexpr int kStartPoleRate = 11025;

bool FormatFiltered(int rate, int channels) {
  return rate >= kNoiseFilterMinRate && rate <= kNoiseFilterMaxRate && channels >= 1 &&
         channels <= kNoiseFilterMaxChannels;
}

CVXSubbandSuppressor* NewSuppressor() {
  auto* s = new (std::nothrow) CVXSubbandSuppressor();
  if (s != nullptr) {
    s->SetRate(kStartRate);
    s->SetSuppression(1);
  }
  return s;
}

bool AllZero(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    // A NaN compares unequal, so it counts as signal.
    if (!(x[i] == 0.0f)) {
      return false;
    }
  }
  return true;
}

// One DC-blocked sample. A sample that is not finite, or one that overflows
// the blocker, would stay in its memory and silence the channel for good:
// the blocker starts afresh and the suppressor is given silence instead.
float BlockDc(CVXHighPass& highPass, float x) {
  const float y = highPass.Process(x);
  if (std::isfinite(y)) {
    return y;
  }
  highPass.x1 = 0.0f;
  highPass.y1 = 0.0f;
  return 0.0f;
}

// In place the output lags the input by what the suppressors hold back, so
// the two ranges may overlap.
void MoveSamples(const float* from, float* to, int n) {
  if (from != to && n > 0) {
    std::memmove(to, from, static_cast<size_t>(n) * sizeof(float));
  }
}

}  // namespace

CVXRenderNoiseFilter::CVXRenderNoiseFilter() {
  highPassLeft.SetRate(kStartPoleRate);
  highPassRight.SetRate(kStartPoleRate);
  blockBuffer = static_cast<float*>(AllocRtMemory(kBlockBufferFloats * static_cast<int>(sizeof(float))));
  suppressorLeft = NewSuppressor();
  suppressorRight = NewSuppressor();
}

CVXRenderNoiseFilter::~CVXRenderNoiseFilter() {
  FreeRtMemory(blockBuffer);
  delete suppressorLeft;
  delete suppressorRight;
}

void CVXRenderNoiseFilter::Latch() {
  const int32_t enable = enableRequest.load();
  const int32_t requestedRate = rateRequest.load();
  const int32_t requestedChannels = channelsRequest.load();
  if (enable == enabled && requestedChannels == channels && requestedRate == rate) {
    return;
  }
  // A format the stage does not filter leaves the suppressors as they are.
  const bool filtered = FormatFiltered(requestedRate, requestedChannels);
  if (requestedRate != rate && filtered) {
    suppressorLeft->SetRate(requestedRate);
    suppressorRight->SetRate(requestedRate);
  }
  rate = requestedRate;
  enabled = enable;
  channels = requestedChannels;
  if (!filtered) {
    return;
  }
  suppressorLeft->SetSuppression(enabled);
  suppressorRight->SetSuppression(enabled);
  suppressorLeft->SetChannel(0, channels);
  suppressorRight->SetChannel(1, channels);
  highPassLeft.SetRate(rate);
  highPassRight.SetRate(rate);
}

bool CVXRenderNoiseFilter::Filtering() const {
  return enabled != 0 && FormatFiltered(rate, channels) && blockBuffer != nullptr && suppressorLeft != nullptr &&
         suppressorRight != nullptr;
}

int CVXRenderNoiseFilter::Process(const float* in, float* out, int count) {
  if (suppressorLeft != nullptr && suppressorRight != nullptr) {
    Latch();
  }
  if (!Filtering()) {
    MoveSamples(in, out, count);
    return count;
  }
  // Blocks end on frame boundaries, so every block starts at channel 0.
  const int blockLength = kNoiseFilterBlockSamples - kNoiseFilterBlockSamples % channels;
  int written = 0;
  float* position = out;
  for (int done = 0; done < count;) {
    const int n = count - done < blockLength ? count - done : blockLength;
    const float* block = in + done;
    int produced = n;
    if (AllZero(block, n)) {
      MoveSamples(block, position, n);
    } else {
      produced = FilterBlock(block, position, n);
    }
    position += produced;
    written += produced;
    done += n;
  }
  return written;
}

int CVXRenderNoiseFilter::FilterBlock(const float* in, float* out, int n) {
  if (channels == 1) {
    for (int i = 0; i < n; ++i) {
      blockBuffer[i] = BlockDc(highPassLeft, in[i]);
    }
    return suppressorLeft->Process(blockBuffer, n, out, n);
  }
  // Channels 0 and 1 of every frame through their own DC blocker; the
  // others are not filtered, and the suppressors never write them.
  for (int i = 0, c = 0; i < n; ++i) {
    if (c == 0) {
      blockBuffer[i] = BlockDc(highPassLeft, in[i]);
    } else if (c == 1) {
      blockBuffer[i] = BlockDc(highPassRight, in[i]);
    } else {
      blockBuffer[i] = in[i];
    }
    c = c + 1 == channels ? 0 : c + 1;
  }
  suppressorLeft->Process(blockBuffer, n, out, n);
  return suppressorRight->Process(blockBuffer, n, out, n);
}

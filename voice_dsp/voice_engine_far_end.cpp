/*
 * Runs the far-end side. Each call latches the far format, may rebuild the echo pair for a new
 * echo rate, and plans far-end conversion. It then either passes the audio through or feeds it,
 * downmixed and decimated, to the echo channels in chunks. While probing is on and the left
 * channel is still calibrating, the output is the channel's probe signal brought back to the far
 * rate and layout instead of the input. This thread also replaces echo pairs: it publishes the new
 * one and waits until the near end releases the old one before deleting it.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "rt_platform.h"
#include "voice_engine.h"

namespace {

// A channel's play ring is counted only after its worker has signalled that it started.
int PlayRingCount(const CVXEchoChannel& channel) {
  return channel.started.load(std::memory_order_acquire) != 0 ? channel.playRing->Count() : 0;
}

}  // namespace

int CVXVoiceEngine::ProcessFarEnd(float* in, float* out, int count) {
  farChannels = farChannelsRequest.load();
  farRate = farRateRequest.load();
  farEndActive.store(1);
  const int echoOn = echoEnabled.load();
  // The capture effect re-locks the engine on a format change; this thread
  // is the one that may rebuild the channels for the new echo rate.
  if (echoOn != 0 && EchoRateStale()) {
    CreateEchoChannels(echoOn);
  }
  PlanFarEnd(echoOn);
  if (echoOn == 0) {
    CopyFloats(out, in, count);
    return std::max(count, 0);
  }
  // This thread is the one that replaces pairs, so the pair stays.
  VXEchoPair* echo = echoPair.load();
  const bool usable = echo != nullptr && echo->Complete() && farFed && farBufA != nullptr && farBufB != nullptr &&
                      farChannels >= 1;
  const bool probeActive = usable && probeEnabled.load() != 0 && echo->left->calibrating.load() != 0 &&
                           echo->left->delayThreadStarted.load() == 0;
  if (!probeActive) {
    PassFarEndThrough(in, out, count, farChannels);
  }
  if (!usable) {
    return std::max(count, 0);
  }
  // Chunks hold whole frames: with 3 channels, 1024/3 = 341 frames, which is 1023 samples.
  const int chunk = (kChunkSamples / farChannels) * farChannels;
  int written = 0;
  for (int at = 0; at < count; at += chunk) {
    const int n = std::min(chunk, count - at);
    written += ProcessFarChunk(in + at, n, out + written, *echo, probeActive);
  }
  // Without the probe, the pass-through already wrote the output, so the input count is reported.
  return probeActive ? written : count;
}

int CVXVoiceEngine::ProcessFarChunk(const float* in, int count, float* out, VXEchoPair& echo, bool probeActive) {
  std::memcpy(farBufA, in, static_cast<size_t>(count) * sizeof(float));
  const int frames = count / farChannels;
  int n = count;
  // Averages channels 0 and 1 into mono in place. Frame i is written at index i, which is never
  // ahead of a frame still to be read.
  if (farChannels >= 2) {
    for (int i = 0; i < frames; ++i) {
      farBufA[i] = (farBufA[i * farChannels] + farBufA[i * farChannels + 1]) * 0.5f;
    }
    n = frames;
  }
  if (farPlan.Converts()) {
    n = farDown.Decimate(farBufA, n);
  }
  CVXEchoChannel& left = *echo.left;
  CVXEchoChannel& right = *echo.right;
  // Two-channel near streams feed both channels and pull only what both play rings hold, which
  // keeps the pair aligned. A ring that has not started counts as 0.
  if (nearChannelsRequest.load() == 1) {
    left.PushFarEnd(farBufA, n);
    n = left.PullFarEnd(farBufA, n);
  } else {
    left.PushFarEnd(farBufA, n);
    right.PushFarEnd(farBufA, n);
    const int m = std::min({n, PlayRingCount(left), PlayRingCount(right)});
    left.PullFarEnd(farBufA, m);
    n = right.PullFarEnd(farBufB, m);
  }
  if (!probeActive) {
    return 0;
  }
  float* s = farBufA;
  if (farPlan.Converts()) {
    // The probe at the far rate: no more frames than the chunk brought.
    n = farUp.Interpolate(s, n, farBufB, frames);
    s = farBufB;
  }
  if (farChannels > 1) {
    float* t = s == farBufA ? farBufB : farBufA;
    n = ExpandChannels(s, 1, n, t, farChannels);
    s = t;
  }
  std::memcpy(out, s, static_cast<size_t>(n) * sizeof(float));
  return n;
}

// farFed is reset to false on each call and can only be set through ChooseFarPlan, so with echo
// off the far end never feeds the channels.
void CVXVoiceEngine::PlanFarEnd(int echoOn) {
  VXRatePlan plan{farRate, 1, 0};
  farFed = false;
  if (echoOn != 0) {
    plan = ChooseFarPlan(GetEchoRate(), farRate, farFed);
  }
  if (plan.rate == farInternalRate && plan == farPlan) {
    return;
  }
  farInternalRate = plan.rate;
  farPlan = plan;
  if (plan.Converts()) {
    SetConverter(farDown, plan, 1, 0);
    SetConverter(farUp, plan, 1, 0);
  }
}

void CVXVoiceEngine::PassFarEndThrough(const float* in, float* out, int count, int channels) {
  if (channels <= 1) {
    CopyFloats(out, in, count);
    return;
  }
  // Channels 0 and 1 both get their average, and higher channels get silence.
  for (int at = 0; at + channels <= count; at += channels) {
    const float v = (in[at] + in[at + 1]) * 0.5f;
    out[at] = v;
    out[at + 1] = v;
    for (int ch = 2; ch < channels; ++ch) {
      out[at + ch] = 0.0f;
    }
  }
}

// If the pair cannot be allocated, null is published, which the far end treats as unusable.
void CVXVoiceEngine::CreateEchoChannels(int enable) {
  if (EchoRateStale()) {
    RechooseEchoRate();
  }
  const int rate = GetEchoRate();
  const int probe = probeEnabled.load();
  auto* pair = new (std::nothrow) VXEchoPair(rate, probe, slowMode.load(), echoThreads);
  if (pair != nullptr) {
    const int offset = rate == 8000 ? -8 : rate == 22050 || rate == 24000 ? -2 : 0;
    // The measured delays and the echo-active flag carry over to the new channels.
    const int delays[] = {echoDelayLeft.load(), echoDelayRight.load()};
    CVXEchoChannel* channels[] = {pair->left, pair->right};
    for (int i = 0; i < 2; ++i) {
      if (channels[i] == nullptr) {
        continue;
      }
      channels[i]->delay.store(delays[i]);
      if (probe != 0 && offset != 0) {
        channels[i]->delayOffset.store(offset);
      }
      channels[i]->active.store(echoActive.load());
    }
  }
  VXEchoPair* old = echoPair.exchange(pair);
  // The real-time thread may still be inside a call with the old pair.
  while (old != nullptr && nearHeldPair.load() == old) {
    vxrt::SleepMs(1);
  }
  // Deleting the old pair joins its threads, so this call can block.
  delete old;
  echoEnabled.store(enable);
}

/*
 * Runs the near-end stream through the voice engine in chunks. ProcessNearEnd latches settings,
 * holds the echo pair for the whole call and cuts the input into whole-frame chunks.
 * ProcessNearChunk works on each chunk in nearBufA, passing a NearChunk through each step in
 * order: reduction to two channels, steering delay, decimation, high-pass, echo cancellation, beam
 * forming or suppression, interpolation, and spreading back to the stream's channel count.
 * UpdateSteering resizes the steering delay rings only when a request flag is set.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "voice_engine.h"

namespace {

// Fill count of a channel's output ring; none before the channel started.
int OutRingCount(const CVXEchoChannel& channel) {
  return channel.started.load(std::memory_order_acquire) != 0 ? channel.outRing->Count() : 0;
}

bool EchoRunning(const VXEchoPair* echo, int echoOn) {
  // True only when echo is switched on, the pair is complete, and the left channel is active, not
  // overflowed and not calibrating; the right channel is not checked.
  if (echoOn == 0 || echo == nullptr || !echo->Complete()) {
    return false;
  }
  const CVXEchoChannel& left = *echo->left;
  return left.active.load() != 0 && left.overflow.load() == 0 && left.calibrating.load() == 0;
}

// Pushes n zeros (growth > 0) or drops the oldest -n samples.
void MoveRing(CVXRingBuffer& ring, int growth) {
  // Pushing stops at capacity and skipping stops at empty, so an oversized growth is cut short.
  for (int i = 0; i < growth && ring.Count() < ring.capacity; ++i) {
    ring.Push(0.0f);
  }
  for (int i = 0; i < -growth && ring.Count() > 0; ++i) {
    ring.Skip();
  }
}

// Two channels' m samples back into one interleaved stereo block.
void Interleave(const float* left, const float* right, int m, float* out) {
  for (int i = 0; i < m; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

float DelayThrough(CVXRingBuffer& ring, float x) {
  // Pushing before popping leaves the ring's fill unchanged, so the sample comes out as many
  // samples later as the ring holds; y starts as x so the input passes through if Pop leaves y
  // untouched.
  ring.Push(x);
  float y = x;
  ring.Pop(y);
  return y;
}

}  // namespace

int CVXVoiceEngine::ProcessNearEnd(float* in, float* out, int count) {
  Latch();
  const int echoOn = echoEnabled.load();
  PlanNearEnd(echoOn);
  if (nearBufA == nullptr || nearBufB == nullptr || nearBufC == nullptr || nearChannels < 1) {
    // Without its work buffers the engine can only pass the stream through.
    CopyFloats(out, in, count);
    return std::max(count, 0);
  }
  // Held across every chunk and released after the last, so all chunks see one pair.
  VXEchoPair* echo = HoldEchoPair();
  ApplyEchoActive(echo);
  // Whole frames only: three channels do not divide 1024.
  const int chunk = (kChunkSamples / nearChannels) * nearChannels;
  int written = 0;
  for (int at = 0; at < count; at += chunk) {
    const int n = std::min(chunk, count - at);
    // Output goes at the running written count, because a chunk can return a different count than
    // it took.
    written += ProcessNearChunk(in + at, n, out + written, echo, echoOn);
  }
  ReleaseEchoPair();
  return written;
}

int CVXVoiceEngine::ProcessNearChunk(const float* in, int count, float* out, VXEchoPair* echo, int echoOn) {
  NearChunk k{count, nearChannels, nearBufA, false, EchoRunning(echo, echoOn), count / nearChannels};
  std::memcpy(nearBufA, in, static_cast<size_t>(count) * sizeof(float));
  ReduceChannels(k);
  if (steerRequest.load() != 0) {
    UpdateSteering();
  }
  ApplySteeringDelay(k);
  Decimate(k);
  HighPass(k);
  if (echoOn != 0 && farEndActive.load() != 0 && echo != nullptr && echo->Complete()) {
    CancelEcho(k, *echo);
  }
  // Beam forming and suppression run only when some sample lies outside -1..1.
  const bool active = std::any_of(nearBufA, nearBufA + k.o, [](float v) { return v > 1.0f || v < -1.0f; });
  if (active) {
    BeamAndSuppress(k);
  }
  Interpolate(k);
  Spread(k);
  // Copied from whichever buffer the last step left the data in.
  CopyFloats(out, k.s, k.o);
  return k.o;
}

void CVXVoiceEngine::ReduceChannels(NearChunk& k) const {
  if (k.c <= 2) {
    return;
  }
  // Forward in place is safe: with three or more channels the write index 2*i never passes the
  // read index i*c, e.g. c = 4 and frame 3 write 6..7 and read 12..13.
  for (int i = 0; i < k.frames; ++i) {
    nearBufA[2 * i] = nearBufA[i * k.c];
    nearBufA[2 * i + 1] = nearBufA[i * k.c + 1];
  }
  k.o = 2 * k.frames;
  k.c = 2;
}

void CVXVoiceEngine::ApplySteeringDelay(NearChunk& k) {
  // Only a true two-channel stream is delayed, not one reduced from more channels.
  if (steerDelayApplied == 0 || nearChannels != 2 || (arrix2 == 0 && arrix3 == 0)) {
    return;
  }
  for (int i = 0; i + 1 < k.o; i += 2) {
    nearBufA[i] = DelayThrough(steerRingLeft, nearBufA[i]);
    nearBufA[i + 1] = DelayThrough(steerRingRight, nearBufA[i + 1]);
  }
}

void CVXVoiceEngine::Decimate(NearChunk& k) {
  if (!nearPlan.Converts()) {
    return;
  }
  if (nearChannels > 1) {
    // Both decimators take the whole interleaved block and the count comes from the right one, so
    // the two must agree.
    downLeft.Decimate(nearBufA, k.o);
    k.o = downRight.Decimate(nearBufA, k.o);
  } else {
    k.o = downLeft.Decimate(nearBufA, k.o);
  }
}

void CVXVoiceEngine::HighPass(NearChunk& k) {
  if (nearChannels == 1) {
    for (int i = 0; i < k.o; ++i) {
      nearBufA[i] = highPassLeft.Process(nearBufA[i]);
    }
    return;
  }
  // Even indices are left and odd are right; a trailing odd sample stays unfiltered.
  for (int i = 0; i + 1 < k.o; i += 2) {
    nearBufA[i] = highPassLeft.Process(nearBufA[i]);
    nearBufA[i + 1] = highPassRight.Process(nearBufA[i + 1]);
  }
}

void CVXVoiceEngine::CancelEcho(NearChunk& k, VXEchoPair& echo) {
  CVXEchoChannel& left = *echo.left;
  CVXEchoChannel& right = *echo.right;
  if (k.c == 1) {
    left.PushNearEnd(nearBufA, k.o);
    k.o = left.PullNearEnd(nearBufA, k.o);
    echoDelayLeft.store(left.delay.load());
    return;
  }
  const int frames = k.o / 2;
  // Right goes to nearBufB and left is packed to the front of nearBufA; forward order is safe
  // because i never passes 2*i.
  for (int i = 0; i < frames; ++i) {
    nearBufB[i] = nearBufA[2 * i + 1];
    nearBufA[i] = nearBufA[2 * i];
  }
  if (slowMode.load() == 0 && noArrayMode.load() == 0) {
    left.PushNearEnd(nearBufA, frames);
    right.PushNearEnd(nearBufB, frames);
    // Both channels pull the same count, bounded by each output ring's fill, so the result stays
    // paired; an unstarted channel counts 0 and nothing is pulled.
    const int n = std::min({frames, OutRingCount(left), OutRingCount(right)});
    left.PullNearEnd(nearBufB, n);
    const int m = right.PullNearEnd(nearBufC, n);
    Interleave(nearBufB, nearBufC, m, nearBufA);
    k.o = 2 * m;
    echoDelayLeft.store(left.delay.load());
    echoDelayRight.store(right.delay.load());
    return;
  }
  // Only the left channel is cancelled and its output fills both sides; the duplicated flag later
  // keeps the beam formers off these identical channels.
  left.PushNearEnd(nearBufA, frames);
  const int m = left.PullNearEnd(nearBufB, frames);
  Interleave(nearBufB, nearBufB, m, nearBufA);
  k.o = 2 * m;
  k.echoDuplicated = true;
  echoDelayLeft.store(left.delay.load());
  echoDelayRight.store(left.delay.load());
}

int CVXVoiceEngine::SuppressMono(float* in, int count, float* out, int capacity) {
  if (spectralMode.load() != 0 && spectralMono != nullptr) {
    return spectralMono->Process(in, count, out, capacity);
  }
  // Returns 0 samples when neither suppressor exists.
  return subbandMono != nullptr ? subbandMono->Process(in, count, out, capacity) : 0;
}

void CVXVoiceEngine::SuppressPair(NearChunk& k) {
  if (spectralMode.load() != 0 && spectralLeft != nullptr) {
    // Both halves read the same interleaved block and only the right's count is kept; with no pair
    // the data stays in place.
    spectralLeft->Process(nearBufA, k.o, nearBufB, k.o);
    k.o = spectralRight->Process(nearBufA, k.o, nearBufB, k.o);
  } else if (subbandLeft != nullptr && subbandRight != nullptr) {
    subbandLeft->Process(nearBufA, k.o, nearBufB, k.o);
    k.o = subbandRight->Process(nearBufA, k.o, nearBufB, k.o);
  } else {
    return;
  }
  k.s = nearBufB;
}

void CVXVoiceEngine::BeamAndSuppress(NearChunk& k) {
  // Suppression is skipped while the echo canceller is running.
  const bool suppress = stillvox != 0 && !k.echoRunning;
  if (nearChannels == 1) {
    if (suppress) {
      k.o = SuppressMono(nearBufA, k.o, nearBufB, k.o);
      k.s = nearBufB;
    }
    return;
  }
  // With arrix3 set, only the phase beam former counts; otherwise arrix2 and the adaptive one are
  // needed. The output is mono, so its capacity is half the samples.
  if (!k.echoDuplicated && (arrix3 != 0 ? phaseBeamformer != nullptr : arrix2 != 0 && adaptiveBeamformer != nullptr)) {
    k.c = 1;
    k.o = arrix3 != 0 ? phaseBeamformer->Process(nearBufA, k.o, nearBufB, k.o / 2)
                      : adaptiveBeamformer->Process(nearBufA, k.o, nearBufB, k.o / 2);
    k.s = nearBufB;
    // The adaptive beam former's own synthesis suppresses noise unless the
    // spectral suppressors take over.
    if (suppress && (arrix3 != 0 || spectralMode.load() != 0)) {
      k.o = SuppressMono(nearBufB, k.o, nearBufA, k.o);
      k.s = nearBufA;
    }
    return;
  }
  if (!suppress) {
    return;
  }
  if (slowMode.load() != 0 || noArrayMode.load() != 0) {
    k.c = 1;
    const int frames = k.o / 2;
    for (int i = 0; i < frames; ++i) {
      // Averages each pair in place; the write index i never passes the read index 2*i.
      nearBufA[i] = (nearBufA[2 * i] + nearBufA[2 * i + 1]) * 0.5f;
    }
    k.o = SuppressMono(nearBufA, frames, nearBufB, frames);
    k.s = nearBufB;
    return;
  }
  SuppressPair(k);
}

void CVXVoiceEngine::Interpolate(NearChunk& k) {
  if (!nearPlan.Converts()) {
    return;
  }
  float* t = OtherBuffer(k.s);
  // Room for the chunk's frames in the data's own layout: the caller gave
  // no more than that.
  const int capacity = k.frames * k.c;
  // E.g. 1024 stereo samples give 512 frames, so mono output after beam forming gets 512.
  if (k.c == 1) {
    k.o = upMono.Interpolate(k.s, k.o, t, capacity);
  } else {
    upLeft.Interpolate(k.s, k.o, t, capacity);
    k.o = upRight.Interpolate(k.s, k.o, t, capacity);
  }
  k.s = t;
}

void CVXVoiceEngine::Spread(NearChunk& k) const {
  if (k.c >= nearChannels) {
    return;
  }
  float* t = OtherBuffer(k.s);
  // E.g. 600 stereo samples are 300 frames, which become 900 samples for three channels, the third
  // zero.
  k.o = k.c == 1 ? ExpandChannels(k.s, 1, k.o, t, nearChannels) : ExpandChannels(k.s, 2, k.o / 2, t, nearChannels);
  k.s = t;
}

int CVXVoiceEngine::UpdateSteering() {
  steerRequest.store(0);
  // Rounds down to even, e.g. 7 to 6.
  const int spacing = 2 * (micSpacing.load() / 2);
  const float x = std::sin(static_cast<float>(steerAngle.load()) * 3.1415927f / 180.0f) * static_cast<float>(spacing) /
                  (343000.0f / static_cast<float>(nearRateRequest.load()));
  // Biases 0.2 away from zero, then truncates: angle 30, spacing 70, 16000 Hz give 0.5 * 70 /
  // 21.4375 = 1.63, plus 0.2 is 1.83, stored as 1.
  steerDelay = static_cast<int>(x > 0.0f ? x + 0.2f : x - 0.2f);
  const int d = std::clamp(steerDelay, -kMaxSteerDelay, kMaxSteerDelay);
  const int old = steerDelayApplied;
  if (d == old) {
    return 1;
  }
  // A positive delay lives in the right ring and a negative one in the left; each ring changes by
  // its share's difference. From 2 to -1, left gains one zero and right drops two samples.
  MoveRing(steerRingLeft, std::max(-d, 0) - std::max(-old, 0));
  MoveRing(steerRingRight, std::max(d, 0) - std::max(old, 0));
  steerDelayApplied = d;
  return 1;
}

int CVXVoiceEngine::ExpandChannels(const float* in, int kind, int count, float* out, int channels) {
  if (kind != 1 && kind != 2) {
    return 0;
  }
  // Backwards, so that a spread in place never overwrites unread input.
  for (int i = count - 1; i >= 0; --i) {
    // Mono input is written to both of the first two channels, so channels must be at least 2.
    const float a = kind == 1 ? in[i] : in[2 * i];
    const float b = kind == 1 ? in[i] : in[2 * i + 1];
    float* frame = out + i * channels;
    frame[0] = a;
    frame[1] = b;
    for (int ch = 2; ch < channels; ++ch) {
      frame[ch] = 0.0f;
    }
  }
  return count * channels;
}

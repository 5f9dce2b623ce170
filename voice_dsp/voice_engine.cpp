/*
 * Holds the engine's setup and the state its threads share: building the per-stage processors,
 * feature requests that the real-time thread latches at its next call, the echo-rate choice shared
 * by both ends, and near-end rate planning. Configuration threads write atomic request fields,
 * Latch copies them into plain fields that the near-end pipeline uses, and PlanNearEnd then
 * reconfigures every rate-dependent stage when the plan or layout changes. The echo pair is shared
 * through a hold-and-recheck handshake: HoldEchoPair and ReleaseEchoPair on the real-time side,
 * and pointer exchange then wait on the replacing side.
 */
#include "voice_engine.h"

#include <cstring>
#include <new>

#include "rt_memory.h"

namespace {

// Byte size of each work buffer: kWorkFloats floats, so 1034 * 4 = 4136 bytes where float is 4
// bytes.
constexpr int kWorkBytes = CVXVoiceEngine::kWorkFloats * static_cast<int>(sizeof(float));
// Rate the high-pass filters start at, before any plan sets the internal rate.
constexpr int kBuildRate = 11025;

float* AllocWork() { return static_cast<float*>(AllocRtMemory(kWorkBytes)); }

}  // namespace

// Processors are allocated with nothrow new, so any of them may be null afterwards, and every
// later use checks for that. Beamformers and suppressors start at nearRate until the first
// Reconfigure moves them to the planned internal rate.
CVXVoiceEngine::CVXVoiceEngine() {
  highPassLeft.SetRate(kBuildRate);
  highPassRight.SetRate(kBuildRate);
  nearBufA = AllocWork();
  nearBufB = AllocWork();
  nearBufC = AllocWork();
  farBufA = AllocWork();
  farBufB = AllocWork();
  adaptiveBeamformer = new (std::nothrow) CVXAdaptiveBeamformer();
  if (adaptiveBeamformer != nullptr) {
    adaptiveBeamformer->SetRate(nearRate);
    adaptiveBeamformer->SetSuppression(stillvox);
  }
  phaseBeamformer = new (std::nothrow) CVXPhaseBeamformer(nearRate);
  if (phaseBeamformer != nullptr) {
    // The engine high-passes before the beam former.
    phaseBeamformer->highPassFrames = 0;
  }
  subbandMono = new (std::nothrow) CVXSubbandSuppressor();
  subbandLeft = new (std::nothrow) CVXSubbandSuppressor();
  subbandRight = new (std::nothrow) CVXSubbandSuppressor();
  // Each suppressor takes the initial stillvox level, and ApplyStillvox updates them when the
  // latched level changes.
  for (CVXSubbandSuppressor* s : {subbandMono, subbandLeft, subbandRight}) {
    if (s != nullptr) {
      s->SetRate(nearRate);
      s->SetSuppression(stillvox);
    }
  }
  // The left and right suppressors each work on one channel, 0 or 1, of a two-channel interleaved
  // buffer.
  if (subbandLeft != nullptr) {
    subbandLeft->SetChannel(0, 2);
  }
  if (subbandRight != nullptr) {
    subbandRight->SetChannel(1, 2);
  }
  steerRingLeft.Resize(kSteerRingSize, 0);
  steerRingRight.Resize(kSteerRingSize, 0);
}

CVXVoiceEngine::~CVXVoiceEngine() {
  for (float* buffer : {nearBufA, nearBufB, nearBufC, farBufA, farBufB}) {
    FreeRtMemory(buffer);
  }
  delete adaptiveBeamformer;
  delete phaseBeamformer;
  delete subbandMono;
  delete subbandLeft;
  delete subbandRight;
  delete spectralMono;
  delete spectralLeft;
  delete spectralRight;
  delete echoPair.load();
}

// Only stores the request, and Latch applies it at the next near-end call. Ids other than
// Stillvox, Arrix2 and Arrix3, Wavecalm included, are ignored.
void CVXVoiceEngine::SetFeature(const VXEngineSetting& setting) {
  switch (static_cast<EngineFeature>(setting.id)) {
    case EngineFeature::Stillvox:
      stillvoxRequest.store(setting.value);
      break;
    case EngineFeature::Arrix2:
      arrix2Request.store(setting.value);
      break;
    case EngineFeature::Arrix3:
      arrix3Request.store(setting.value);
      break;
    default:
      break;
  }
}

// Any nonzero level turns spectral mode on. The three spectral suppressors are built together on
// first use, and if any allocation fails all three are dropped, so either all exist or none do.
// They run at the planned internal rate once one exists, otherwise at nearRate.
void CVXVoiceEngine::SetSpectralLevel(int level) {
  spectralMode.store(level != 0 ? 1 : 0);
  if (spectralMode.load() != 0 && spectralMono == nullptr) {
    spectralMono = new (std::nothrow) CVXSpectralSuppressor();
    spectralLeft = new (std::nothrow) CVXSpectralSuppressor();
    spectralRight = new (std::nothrow) CVXSpectralSuppressor();
    if (spectralMono == nullptr || spectralLeft == nullptr || spectralRight == nullptr) {
      delete spectralMono;
      delete spectralLeft;
      delete spectralRight;
      spectralMono = spectralLeft = spectralRight = nullptr;
    } else {
      spectralLeft->SetChannel(0, 2);
      spectralRight->SetChannel(1, 2);
      for (CVXSpectralSuppressor* s : {spectralMono, spectralLeft, spectralRight}) {
        s->SetRate(internalRate != 0 ? internalRate : nearRate);
      }
    }
  }
  for (CVXSpectralSuppressor* s : {spectralMono, spectralLeft, spectralRight}) {
    if (s != nullptr) {
      s->SetLevel(level);
    }
  }
  // In spectral mode the adaptive beamformer's own suppression is set to 0.
  ApplyBeamSuppression();
}

// memmove keeps overlapping ranges correct.
void CVXVoiceEngine::CopyFloats(float* to, const float* from, int count) {
  if (to != from && count > 0) {
    std::memmove(to, from, static_cast<size_t>(count) * sizeof(float));
  }
}

void CVXVoiceEngine::SetEchoActive(int on) { echoActive.store(on); }

// Returns the cached echo rate, choosing it on first use from the requested near rate.
int CVXVoiceEngine::GetEchoRate() {
  int rate = echoRate.load();
  if (rate != 0) {
    return rate;
  }
  const int nearRate = nearRateRequest.load();
  rate = EchoRateFor(slowMode.load(), noArrayMode.load(), nearRate);
  // The first caller's choice stays until a re-lock to another format asks
  // for another rate.
  int expected = 0;
  // If another thread chose first, expected now holds that thread's rate, and it is returned so
  // that all callers agree.
  if (!echoRate.compare_exchange_strong(expected, rate)) {
    return expected;
  }
  echoRateNearRate.store(nearRate);
  return rate;
}

// Stale needs all three: a rate already chosen, a near rate different from the one it was chosen
// for, and a different result from EchoRateFor for the new near rate. A new near rate that maps to
// the same echo rate keeps the channels.
bool CVXVoiceEngine::EchoRateStale() const {
  const int rate = echoRate.load();
  const int nearRate = nearRateRequest.load();
  return rate != 0 && nearRate != echoRateNearRate.load() &&
         EchoRateFor(slowMode.load(), noArrayMode.load(), nearRate) != rate;
}

// Called only when EchoRateStale holds, so old is nonzero here.
void CVXVoiceEngine::RechooseEchoRate() {
  const int old = echoRate.load();
  const int nearRate = nearRateRequest.load();
  const int rate = EchoRateFor(slowMode.load(), noArrayMode.load(), nearRate);
  // The measured echo-path delays keep their time at the new rate.
  for (std::atomic<int32_t>* delay : {&echoDelayLeft, &echoDelayRight}) {
    const int64_t samples = delay->load();
    if (samples > 0) {
      // Rounds to nearest: 160 samples at 16000 Hz, moved to 8000 Hz, gives (160*8000+8000)/16000
      // = 80.
      delay->store(static_cast<int32_t>((samples * rate + old / 2) / old));
    }
  }
  echoRateNearRate.store(nearRate);
  echoRate.store(rate);
}

// Holding the pair keeps the replacer from freeing it while the meters are read and reset.
float CVXVoiceEngine::TakeEchoCpuShare() {
  VXEchoPair* pair = HoldEchoPair();
  float share = 0.0f;
  if (pair != nullptr) {
    for (CVXEchoChannel* channel : {pair->left, pair->right}) {
      if (channel == nullptr) {
        continue;
      }
      share += channel->cpuMeter.Share();
      channel->cpuMeter.busyTicks = 0;
      channel->cpuMeter.audioMs = 0;
    }
  }
  ReleaseEchoPair();
  return share;
}

// No hold is taken, so only the thread that replaces pairs may rely on the result.
CVXEchoChannel* CVXVoiceEngine::EchoLeft() const {
  VXEchoPair* pair = echoPair.load();
  return pair != nullptr ? pair->left : nullptr;
}

CVXEchoChannel* CVXVoiceEngine::EchoRight() const {
  VXEchoPair* pair = echoPair.load();
  return pair != nullptr ? pair->right : nullptr;
}

// Snapshots the request fields so that a chunk sees one consistent setting. The suppressors are
// retuned only when stillvox actually changes.
void CVXVoiceEngine::Latch() {
  nearChannels = nearChannelsRequest.load();
  arrix2 = arrix2Request.load();
  arrix3 = arrix3Request.load();
  nearRate = nearRateRequest.load();
  const int requested = stillvoxRequest.load();
  if (requested != stillvox) {
    stillvox = requested;
    ApplyStillvox();
  }
}

void CVXVoiceEngine::ApplyStillvox() {
  for (CVXSubbandSuppressor* s : {subbandMono, subbandLeft, subbandRight}) {
    if (s != nullptr) {
      s->SetSuppression(stillvox);
    }
  }
  ApplyBeamSuppression();
}

void CVXVoiceEngine::ApplyBeamSuppression() {
  if (adaptiveBeamformer != nullptr) {
    adaptiveBeamformer->SetSuppression(spectralMode.load() != 0 ? 0 : stillvox);
  }
}

// The echo rate enters the plan only when echo is on, so turning echo on or off can change the
// internal rate.
void CVXVoiceEngine::PlanNearEnd(int echoOn) {
  VXNearPlanInput input;
  input.echoRate = echoOn != 0 ? GetEchoRate() : 0;
  input.arrix3 = arrix3;
  input.arrix2 = arrix2;
  input.stillvox = stillvox;
  input.slowMode = slowMode.load();
  input.channels = nearChannels;
  input.nativeRate = nearRate;
  const VXRatePlan plan = ChooseNearPlan(input);
  // A new factor at the same internal rate (48 to 96 kHz) and a new layout
  // need new converters as much as a new rate does.
  const int layout = nearChannels > 1 ? 2 : 1;
  if (plan.rate != internalRate || !(plan == nearPlan) || layout != nearPlanChannels) {
    Reconfigure(plan, layout);
  }
}

void CVXVoiceEngine::SetConverter(CVXResampler& converter, const VXRatePlan& plan, int stride, int offset) {
  if (plan.converterRate != 0) {
    converter.SetRates(plan.converterRate, stride, offset);
  } else if (plan.factor > 1) {
    converter.SetFactor(plan.factor, stride, offset);
  }
}

// With stride 2, the left converters read offset 0 and the right ones offset 1 of each frame. In a
// mono layout both use offset 0, and upMono always runs on a single channel. Every rate-dependent
// stage then follows the new internal rate.
void CVXVoiceEngine::Reconfigure(const VXRatePlan& plan, int layout) {
  internalRate = plan.rate;
  nearPlan = plan;
  nearPlanChannels = layout;
  if (plan.Converts()) {
    const int stride = layout;
    SetConverter(downLeft, plan, stride, 0);
    SetConverter(downRight, plan, stride, stride - 1);
    SetConverter(upLeft, plan, stride, 0);
    SetConverter(upRight, plan, stride, stride - 1);
    SetConverter(upMono, plan, 1, 0);
  }
  const int g = plan.rate;
  if (adaptiveBeamformer != nullptr) {
    adaptiveBeamformer->SetRate(g);
  }
  if (phaseBeamformer != nullptr) {
    phaseBeamformer->SetRate(g);
  }
  for (CVXSubbandSuppressor* s : {subbandMono, subbandLeft, subbandRight}) {
    if (s != nullptr) {
      s->SetRate(g);
    }
  }
  for (CVXSpectralSuppressor* s : {spectralMono, spectralLeft, spectralRight}) {
    if (s != nullptr) {
      s->SetRate(g);
    }
  }
  highPassLeft.SetRate(g);
  highPassRight.SetRate(g);
}

// Announces the pair and then re-reads the published pointer; if a replacement landed in between,
// it retries with the new one. The replacer exchanges first and then checks nearHeldPair, so
// either it sees this announcement and waits, or this loop sees the new pointer.
VXEchoPair* CVXVoiceEngine::HoldEchoPair() {
  VXEchoPair* pair = echoPair.load();
  for (;;) {
    nearHeldPair.store(pair);
    VXEchoPair* now = echoPair.load();
    if (now == pair) {
      return pair;
    }
    pair = now;
  }
}

void CVXVoiceEngine::ReleaseEchoPair() { nearHeldPair.store(nullptr); }

// Writes a channel's flag only when it differs from the requested state.
void CVXVoiceEngine::ApplyEchoActive(VXEchoPair* pair) const {
  if (pair == nullptr) {
    return;
  }
  const int on = echoActive.load();
  for (CVXEchoChannel* channel : {pair->left, pair->right}) {
    if (channel != nullptr && channel->active.load() != on) {
      channel->active.store(on);
    }
  }
}

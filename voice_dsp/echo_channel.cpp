#include "echo_channel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "echo_delay.h"
#include "echo_probe.h"
#include "rt_memory.h"

namespace {

constexpr int kWorkSamples = 2048;
// Rings hold n + 4 slots: 4096 at first, 8192 once grown.
constexpr int kRingGrowth = 4092;
constexpr int kRingSpare = 4;
constexpr float kFadeRetain = 0.9997f;
constexpr float kFadeDone = 0.99f;
// Far beyond any ring: a stopped microphone's debt is cut here to keep its
// count in range.
constexpr double kFarBeyond = 1 << 28;
// The span, in pushes' time, over which a microphone that does not come
// back towards its pace is taken to have missed samples: long enough for a
// stalling one to catch up between stalls, short enough that two fit in a
// calibration (about 50 pushes of 10 ms).
constexpr double kLostSpanPushes = 16.0;

float* AllocFloats(int n) { return static_cast<float*>(AllocRtMemory(n * static_cast<int>(sizeof(float)))); }

CVXEchoThreadStarter gPlatformThreads;
constexpr CVXEchoClock kPlatformClock{vxrt::PerfCounter, vxrt::PerfFrequency};
static_assert(std::atomic<double>::is_always_lock_free, "the real-time thread shares its pace without a lock");

}  // namespace

int EchoCaptureLength(int rate) {
  struct Step {
    int rate;
    int samples;
  };
  static constexpr Step kSteps[] = {{8000, 1600},  {12000, 2200}, {16000, 3200}, {24000, 4400},
                                    {32000, 6400}, {44100, 8800}, {48000, 9600}, {96000, 19200}};
  for (const Step& step : kSteps) {
    if (rate <= step.rate) {
      return step.samples;
    }
  }
  return 38400;
}

CVXEchoChannel::CVXEchoChannel(int sampleRate, int, int, int, int, int mode, int slowMode,
                               CVXEchoThreadStarter* starter, const CVXEchoClock* source)
    : probeMode(mode),
      fadeCountdown(sampleRate / 4),
      captureLength(EchoCaptureLength(sampleRate)),
      rate(sampleRate),
      threadStarter(starter != nullptr ? starter : &gPlatformThreads),
      clock(source != nullptr ? *source : kPlatformClock) {
  if (probeMode == 0) {
    probeLength = (16 * captureLength) / 10;
    probeBuffer = AllocFloats(probeLength);
    probe = probeBuffer;
  } else {
    probeBuffer = BuildEchoProbe(rate, &probe, &probeLength);
  }
  captureTotal = captureLength + probeLength;
  captureBuffer = AllocFloats(captureTotal);
  core = new (std::nothrow) CVXEchoCore(rate, 0, slowMode);
  micWork = AllocFloats(kWorkSamples);
  outWork = AllocFloats(kWorkSamples);
  refWork = AllocFloats(kWorkSamples);
}

CVXEchoChannel::~CVXEchoChannel() {
  running.store(0);
  if (wakeEvent != nullptr) {
    vxrt::EventSet(wakeEvent);
  }
  // No limit: the worker and the delay thread both use this storage.
  if (workerThread != nullptr) {
    vxrt::ThreadJoin(workerThread, vxrt::kWaitInfinite);
    vxrt::ThreadClose(workerThread);
  }
  if (vxrt::Thread* measuring = delayThread.load(std::memory_order_acquire)) {
    vxrt::ThreadJoin(measuring, vxrt::kWaitInfinite);
    vxrt::ThreadClose(measuring);
  }
  delete core;
  FreeRtMemory(micWork);
  FreeRtMemory(outWork);
  FreeRtMemory(refWork);
  delete nearRing;
  delete outRing;
  delete refRing;
  delete playRing;
  FreeRtMemory(captureBuffer);
  FreeRtMemory(probeBuffer);
  vxrt::EventClose(wakeEvent);
}

void CVXEchoChannel::StartWorker() {
  if (started.load() != 0) {
    return;
  }
  // Every ring has its grown size from the start, so growth never moves
  // samples under a consumer and never allocates on the real-time path.
  for (CVXRingBuffer** ring : {&nearRing, &outRing, &refRing, &playRing}) {
    *ring = new (std::nothrow) CVXRingBuffer(kRingGrownSlots - kRingSpare);
  }
  wakeEvent = vxrt::EventCreate(false);
  clockStart = clock.counter();
  clockFrequency = clock.frequency();
  if (nearRing == nullptr || outRing == nullptr || refRing == nullptr || playRing == nullptr ||
      wakeEvent == nullptr) {
    return;
  }
  running.store(1);
  if (!threadStarter->Start(WorkerThreadProc, this, vxrt::ThreadPriority::TimeCritical, &workerThread)) {
    running.store(0);
  }
  started.store(1, std::memory_order_release);
}

std::atomic<int32_t>& CVXEchoChannel::LimitOf(const CVXRingBuffer* ring) {
  if (ring == nearRing) {
    return nearLimit;
  }
  if (ring == outRing) {
    return outLimit;
  }
  return ring == refRing ? refLimit : playLimit;
}

CVXRingBuffer* CVXEchoChannel::GrowRing(CVXRingBuffer* full) {
  std::atomic<int32_t>& limit = LimitOf(full);
  const int grown = limit.load() + kRingGrowth + kRingSpare;
  if (grown - kRingSpare > kRingGrownSlots) {
    overflow.store(1);
  } else {
    limit.store(grown);
  }
  return full;
}

bool CVXEchoChannel::Put(CVXRingBuffer* ring, float v) {
  if (ring->Count() < LimitOf(ring).load() && ring->Push(v)) {
    return true;
  }
  ring = GrowRing(ring);
  return ring->Count() < LimitOf(ring).load() && ring->Push(v);
}

void CVXEchoChannel::PutAll(CVXRingBuffer* ring, const float* x, int count) {
  int i = 0;
  while (i < count) {
    // The samples below the ring's limit go in as one run; the one that
    // meets the limit takes Put's growth.
    if (x != nullptr) {
      i += ring->PushSome(x + i, std::min(count - i, LimitOf(ring).load() - ring->Count()));
      if (i == count) {
        return;
      }
    }
    if (!Put(ring, x != nullptr ? x[i] : 0.0f)) {
      return;
    }
    ++i;
  }
}

bool CVXEchoChannel::RealTimeOwnsOut() {
  if (outProducer.load(std::memory_order_acquire) == kRealTime) {
    return true;
  }
  outReclaim.store(1);
  vxrt::EventSet(wakeEvent);
  return false;
}

void CVXEchoChannel::HandOutToWorker() {
  if (outProducer.load() == kRealTime && running.load() != 0) {
    outReclaim.store(0);
    outProducer.store(kWorker, std::memory_order_release);
  }
}

void CVXEchoChannel::PushNearEnd(const float* mic, int count) {
  if (started.load(std::memory_order_acquire) == 0) {
    return;
  }
  nearStarted.store(1, std::memory_order_release);
  const uint32_t nearBefore = nearTotal.load(std::memory_order_relaxed);
  if (calibrating.load(std::memory_order_acquire) != 0) {
    NoteNearPace(nearBefore + static_cast<uint32_t>(count), count);
  }
  nearTotal.store(nearBefore + static_cast<uint32_t>(count), std::memory_order_release);
  if (farStarted.load(std::memory_order_acquire) == 0 || overflow.load() != 0) {
    if (RealTimeOwnsOut()) {
      PutAll(outRing, mic, count);
    }
    return;
  }
  if (calibrating.load(std::memory_order_acquire) != 0) {
    if (captureFill == 0) {
      captureOrigin.store(nearBefore, std::memory_order_relaxed);
    }
    CaptureCalibration(mic, count);
    return;
  }
  int i = 0;
  // Alignment: microphone samples older than the far end's position give
  // way to silence. Without the out ring they are only dropped.
  const int farAt = farCount.load(std::memory_order_acquire) - alignShift.load(std::memory_order_relaxed);
  int nearAt = nearCount.load();
  const bool ownsOut = nearAt < farAt && RealTimeOwnsOut();
  for (; nearAt < farAt && i < count; ++i, ++nearAt) {
    if (ownsOut && !Put(outRing, 0.0f)) {
      break;
    }
  }
  nearCount.store(nearAt, std::memory_order_release);
  if (i < count) {
    HandOutToWorker();
  }
  PutAll(nearRing, mic + i, count - i);
  vxrt::EventSet(wakeEvent);
}

void CVXEchoChannel::CaptureCalibration(const float* mic, int count) {
  nearCount.store(nearCount.load() + count, std::memory_order_release);
  const int n = std::min(count, captureTotal - captureFill);
  if (captureBuffer != nullptr) {
    std::memcpy(captureBuffer + captureFill, mic, static_cast<size_t>(n) * sizeof(float));
  }
  captureFill += n;
  if (delayThreadStarted.load() == 0 && captureFill == captureTotal) {
    StartDelayThread();
  }
  if (RealTimeOwnsOut()) {
    PutAll(outRing, nullptr, count);
  }
}

void CVXEchoChannel::StartDelayThread() {
  delayThreadStarted.store(1, std::memory_order_release);
  vxrt::Thread* thread = nullptr;
  if (threadStarter->Start(DelayThreadProc, this, vxrt::ThreadPriority::BelowNormal, &thread)) {
    delayThread.store(thread, std::memory_order_release);
  }
}

void CVXEchoChannel::PushFarEnd(const float* far, int count) {
  if (started.load(std::memory_order_acquire) == 0) {
    return;
  }
  const uint32_t farBefore = farTotal;
  farTotal += static_cast<uint32_t>(count);
  if (nearStarted.load(std::memory_order_acquire) == 0 || overflow.load() != 0) {
    PutAll(playRing, far, count);
    return;
  }
  if (calibrating.load(std::memory_order_acquire) != 0) {
    const bool wasStarted = farCount.load() != 0;
    FeedProbe(far, count);
    if (farCount.load() != 0) {
      NoteFarLead(farBefore, !wasStarted);
      farStarted.store(1, std::memory_order_release);
    }
    return;
  }
  int i = 0;
  const int nearAt = nearCount.load(std::memory_order_acquire);
  const int shift = alignShift.load(std::memory_order_relaxed);
  int farAt = farCount.load();
  for (; farAt - shift < nearAt && i < count; ++i, ++farAt) {
    if (!Put(playRing, 0.0f)) {
      break;
    }
  }
  farCount.store(farAt, std::memory_order_release);
  if (overflow.load() == 0) {
    // The samples that neither ring's limit stops go in as one run to each.
    const int run = std::min({count - i, refLimit.load() - refRing->Count(), playLimit.load() - playRing->Count()});
    if (run > 0) {
      refRing->PushSome(far + i, run);
      playRing->PushSome(far + i, run);
      i += run;
    }
  }
  for (; i < count; ++i) {
    if (overflow.load() == 0) {
      Put(refRing, far[i]);
    }
    if (!Put(playRing, far[i])) {
      break;
    }
  }
  vxrt::EventSet(wakeEvent);
}

void CVXEchoChannel::NoteFarLead(uint32_t farBefore, bool first) {
  // The far end's pace, kept as the microphone's: a block can come late,
  // never early.
  const double farPace = ClockSamples() - static_cast<double>(farTotal);
  farEarliest = std::min(farEarliest, farPace);
  // Taken once per microphone push: of far-end blocks that come together,
  // the first stands for them. A late one finds the microphone further
  // ahead, and a late microphone's due pushes count as pushed; the smallest
  // lead is the on-time one.
  const uint32_t nearNow = nearTotal.load(std::memory_order_acquire);
  if (!first && nearNow == nearAtLastLead) {
    return;
  }
  nearAtLastLead = nearNow;
  const double farAt = farEarliest + static_cast<double>(farTotal);
  const int32_t lead = static_cast<int32_t>(nearNow - farBefore) + NearLateness(nearNow, farAt, farPace - farEarliest);
  if (first) {
    farOrigin.store(farBefore, std::memory_order_relaxed);
    onTimeLead.store(lead, std::memory_order_relaxed);
  } else if (lead < onTimeLead.load(std::memory_order_relaxed)) {
    onTimeLead.store(lead, std::memory_order_relaxed);
  }
}

void CVXEchoChannel::NoteNearPace(uint32_t nearAfter, int count) {
  const double now = ClockSamples();
  const double pace = now - static_cast<double>(nearAfter);
  if (nearPush.load(std::memory_order_relaxed) == 0) {
    nearPace.store(pace, std::memory_order_relaxed);
    spanStart = now;
    spanFloor = 0.0;
    lastFloor = 0.0;
  } else {
    const double kept = std::min(nearPace.load(std::memory_order_relaxed), pace);
    nearPace.store(kept + LostSamples(now, pace - kept, count), std::memory_order_relaxed);
  }
  // Published last: the pipe thread reads the pace only once a push has set it.
  nearPush.store(count, std::memory_order_release);
}

double CVXEchoChannel::LostSamples(double now, double behind, int push) {
  if (now - spanStart < kLostSpanPushes * push) {
    spanFloor = std::min(spanFloor, behind);
    return 0.0;
  }
  // A late microphone comes back to its pace, or at least nearer to it;
  // one that has missed samples stays as far behind as it was.
  const bool lost = lastFloor >= push && spanFloor >= lastFloor;
  const double missed = lost ? spanFloor : 0.0;
  // Both floors are measured from the pace as it now stands.
  lastFloor = spanFloor - missed;
  spanStart = now;
  spanFloor = behind - missed;
  return missed;
}

int32_t CVXEchoChannel::NearLateness(uint32_t nearNow, double farAt, double farLate) {
  const int32_t push = nearPush.load(std::memory_order_acquire);
  if (push <= 0) {
    return 0;
  }
  // What the microphone owes by its pace at the far end's time: streams
  // that one late thread pushes are late together and owe each other
  // nothing. The least it owed while the far end kept its pace is what it
  // owes on time; that can be more than a push when a late engine set the
  // two paces at different moments. Whole pushes beyond it are lateness.
  const double owed = farAt - nearPace.load(std::memory_order_relaxed) - static_cast<double>(nearNow);
  if (farLate < push) {
    leastOwed = std::min(leastOwed, owed);
  }
  const double due = owed - leastOwed;
  if (due < push) {
    return 0;
  }
  return static_cast<int32_t>(std::min(due, kFarBeyond) / push) * push;
}

double CVXEchoChannel::ClockSamples() const {
  const int64_t ticks = clock.counter() - clockStart;
  return clockFrequency > 0 ? static_cast<double>(ticks) * rate / static_cast<double>(clockFrequency) : 0.0;
}

void CVXEchoChannel::FeedProbe(const float* far, int count) {
  if (probeMode == 0) {
    RecordFarEnd(far, count);
    return;
  }
  farCount.store(farCount.load() + count, std::memory_order_release);
  // Once the delay thread has measured, the rest of the probe is silence.
  const bool held = HoldsCalibration() && probe != nullptr;
  int pos = probePos.load();
  int i = 0;
  for (; pos < probeLength && i < count; ++i, ++pos) {
    if (!Put(playRing, held ? probe[pos] : 0.0f)) {
      break;
    }
  }
  probePos.store(pos, std::memory_order_release);
  if (i < count && overflow.load() == 0) {
    PutAll(playRing, nullptr, count - i);
  }
}

void CVXEchoChannel::RecordFarEnd(const float* far, int count) {
  if (farCount.load() == 0) {
    float lowest = 0.0f;
    float highest = 0.0f;
    if (count > 0) {
      const auto range = std::minmax_element(far, far + count);
      lowest = *range.first;
      highest = *range.second;
    }
    if (highest - lowest < kRecordingStartRange) {
      PutAll(playRing, far, count);
      return;
    }
  }
  farCount.store(farCount.load() + count, std::memory_order_release);
  // The delay thread reads the recording up to the position published
  // before it started; later samples land beyond what it reads.
  const bool held = HoldsCalibration() && probe != nullptr;
  int pos = probePos.load();
  for (int i = 0; i < count; ++i) {
    if (!Put(playRing, far[i])) {
      break;
    }
    if (held && pos < probeLength) {
      probe[pos++] = far[i];
    }
  }
  probePos.store(pos, std::memory_order_release);
}

int CVXEchoChannel::PullNearEnd(float* out, int count) {
  if (started.load(std::memory_order_acquire) == 0) {
    return 0;
  }
  const bool fading = calibrating.load(std::memory_order_acquire) == 0;
  const int n = outRing->PopSome(out, count);
  for (int i = 0; i < n && fadeIn != 0 && fading; ++i) {
    fadeCountdown -= 1;
    out[i] = out[i] * fadeGain;
    if (fadeCountdown <= 0) {
      fadeGain = 1.0f - (1.0f - fadeGain) * kFadeRetain;
      if (fadeGain > kFadeDone) {
        fadeIn = 0;
      }
      fadeCountdown = rate / 1000;
    }
  }
  return n;
}

int CVXEchoChannel::PullFarEnd(float* out, int count) {
  if (started.load(std::memory_order_acquire) == 0) {
    return 0;
  }
  return playRing->PopSome(out, count);
}

int CVXEchoChannel::WorkerStep() {
  if (outReclaim.exchange(0) != 0) {
    outProducer.store(kRealTime, std::memory_order_release);
  }
  int n = std::min(nearRing->Count(), refRing->Count());
  n = std::min(n - n % 8, kWorkSamples);
  if (n == 0 || micWork == nullptr || outWork == nullptr || refWork == nullptr) {
    return 0;
  }
  cpuMeter.audioMs += n * 1000 / rate;
  cpuMeter.blockStart = cpuMeter.Counter();
  nearRing->PopSome(micWork, n);
  refRing->PopSome(refWork, n);
  if (micHighPass != nullptr) {
    for (int i = 0; i < n; ++i) {
      micWork[i] = micHighPass->Process(micWork[i]);
    }
  }
  int m = n;
  const float* result = micWork;
  if (active.load() != 0 && core != nullptr) {
    m = core->ProcessBlock(micWork, refWork, n, outWork);
    result = outWork;
  }
  // After an overflow the real-time thread owns the out ring and the result
  // is dropped.
  if (outProducer.load(std::memory_order_acquire) == kWorker) {
    PutAll(outRing, result, m);
  }
  cpuMeter.Update();
  return n;
}

void CVXEchoChannel::WorkerThreadProc(void* arg) {
  auto* channel = static_cast<CVXEchoChannel*>(arg);
  if (channel->highPassMic != 0) {
    channel->micHighPass = new (std::nothrow) CVXHighPass();
    if (channel->micHighPass != nullptr) {
      channel->micHighPass->SetRate(channel->rate);
    }
  }
  while (channel->running.load() != 0) {
    vxrt::EventWait(channel->wakeEvent, vxrt::kWaitInfinite);
    // Reset before counting: a push after the count signals again.
    vxrt::EventReset(channel->wakeEvent);
    while (channel->running.load() != 0 && channel->WorkerStep() != 0) {
    }
  }
  delete channel->micHighPass;
  channel->micHighPass = nullptr;
}

void CVXEchoChannel::DelayThreadProc(void* arg) { static_cast<CVXEchoChannel*>(arg)->MeasureDelay(); }

void CVXEchoChannel::MeasureDelay() {
  // In recording mode the far end may still be recording; the samples
  // published so far are the reference, the rest stays zero.
  const int referenceLength = probeMode != 0 ? probeLength : probePos.load(std::memory_order_acquire);
  // Of a far end that came late, the reference fed before it arrived on
  // time may not have been played: a render side that stopped waiting drops
  // those answers. The measurement starts at the first sample played on
  // time, and the pairing passes over the samples before it, so the delay
  // (the measured one, or the one kept) counts from on-time arrival.
  const int32_t lag = CalibrationLag();
  int measured = 0;
  if (captureBuffer != nullptr && probe != nullptr && lag < referenceLength) {
    measured = MeasureEchoDelay(captureBuffer, captureTotal, probe + lag, referenceLength - lag, rate) +
               delayOffset.load();
  }
  alignShift.store(lag, std::memory_order_relaxed);
  const int accepted = AcceptEchoDelay(measured, delay.load());
  delay.store(accepted);
  ApplyDelayToCore(accepted);
  // The buffers stay allocated until the destructor, after the joins; the
  // mark keeps the feed and the dumps off them from now on.
  calibrationReleased.store(1, std::memory_order_release);
  calibrating.store(0, std::memory_order_release);
}

int32_t CVXEchoChannel::CalibrationLag() const {
  const int32_t lag = static_cast<int32_t>(captureOrigin.load(std::memory_order_relaxed) -
                                           farOrigin.load(std::memory_order_relaxed)) -
                      onTimeLead.load(std::memory_order_relaxed);
  // Not cut at the capture's length: a far end later than that still pairs
  // in step only when passed over by its whole lateness, which keeps nothing
  // waiting in the rings; a shift short of it leaves the surplus of
  // reference in refRing, in the echo's future.
  return std::max(lag, 0);
}

void CVXEchoChannel::ApplyDelayToCore(int samples) {
  if (core == nullptr) {
    return;
  }
  core->SetDelay(samples);
}

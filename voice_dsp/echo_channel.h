// The acoustic echo canceller of one microphone channel. It stands between
// the real-time thread (microphone in, cancelled microphone out), the far-end
// pipe thread (reference in, samples to play out) and its own worker thread,
// which runs the canceller core on aligned blocks; the threads exchange
// samples only through four rings. Before cancelling, the channel calibrates:
// it plays a probe in place of the far end (or records the far end as
// played), captures the microphone and lets a one-shot thread measure the
// echo-path delay. Samples are float in 16-bit scale, one channel per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "cpu_meter.h"
#include "echo_core.h"
#include "echo_thread_starter.h"
#include "high_pass.h"
#include "ring_buffer.h"
#include "rt_platform.h"

// Microphone samples captured beyond the probe, about 0.2 s at `rate`.
int EchoCaptureLength(int rate);

// Where a channel reads the time its pushes come at; the default is the
// platform's counter. Tests substitute their own.
struct CVXEchoClock {
  int64_t (*counter)();    // high-resolution ticks
  int64_t (*frequency)();  // ticks per second of `counter`
};

class CVXEchoChannel {
 public:
  // Samples of a channel ring before it grows, and after its one growth.
  static constexpr int kRingSlots = 4096;
  static constexpr int kRingGrownSlots = 8192;
  // A recorded far-end block starts the calibration at this peak-to-peak range.
  static constexpr float kRecordingStartRange = 3000.0f;

  // The four unnamed integers are not used; slowMode goes to the core, which
  // does not use it either. `starter` (not owned) starts the threads; null
  // starts platform threads. `clock` (not owned) stamps the pushes during
  // calibration; null reads the platform's counter.
  CVXEchoChannel(int rate, int, int, int, int, int probeMode, int slowMode, CVXEchoThreadStarter* starter = nullptr,
                 const CVXEchoClock* clock = nullptr);
  // Joins the worker and the delay thread before anything is released.
  virtual ~CVXEchoChannel();

  CVXEchoChannel(const CVXEchoChannel&) = delete;
  CVXEchoChannel& operator=(const CVXEchoChannel&) = delete;

  // Creates the rings and starts the worker; once only. Until then pushes do
  // nothing and pulls return 0.
  void StartWorker();

  // Real-time thread.
  void PushNearEnd(const float* mic, int count);
  int PullNearEnd(float* out, int count);
  // Far-end pipe thread.
  void PushFarEnd(const float* far, int count);
  int PullFarEnd(float* out, int count);

  // Called by the producer of a full ring: raises the ring's limit once, to
  // kRingGrownSlots, and sets `overflow` the second time. The ring itself is
  // never replaced, so this returns `full`.
  CVXRingBuffer* GrowRing(CVXRingBuffer* full);

  // The calibration halves of the two pushes.
  void CaptureCalibration(const float* mic, int count);
  void FeedProbe(const float* far, int count);

  // One pass of the worker: takes up to 2048 aligned samples (a multiple of
  // 8), cancels them and queues the result. Returns the samples taken.
  int WorkerStep();
  // Measures the echo-path delay from the calibration capture, sets it in
  // the core and ends calibration.
  void MeasureDelay();

  static void WorkerThreadProc(void* channel);
  static void DelayThreadProc(void* channel);

  // True while captureBuffer and probe still hold the calibration recording;
  // the delay thread gives them up when it has measured.
  bool HoldsCalibration() const { return calibrationReleased.load(std::memory_order_acquire) == 0; }

  std::atomic<int32_t> calibrating{1};
  int32_t refTracking = 1;
  int32_t residualScaling = 1;
  int32_t levelControl = 0;
  std::atomic<int32_t> nearStarted{0};
  std::atomic<int32_t> farStarted{0};
  int32_t probeMode;
  float outputScale = 1.0f;
  std::atomic<int32_t> probePos{0};
  int32_t captureFill = 0;
  std::atomic<int32_t> delay{-1};
  std::atomic<int32_t> delayOffset{0};
  std::atomic<int32_t> nearCount{0};
  std::atomic<int32_t> farCount{0};
  int32_t fadeIn = 1;
  float fadeGain = 0.1f;
  int32_t fadeCountdown;
  CVXCpuMeter cpuMeter;
  CVXEchoCore* core = nullptr;
  float* micWork = nullptr;
  float* outWork = nullptr;
  float* refWork = nullptr;
  int32_t captureTotal = 0;
  float* captureBuffer = nullptr;
  int32_t probeLength = 0;
  int32_t captureLength;
  float* probe = nullptr;
  float* probeBuffer = nullptr;
  std::atomic<int32_t> active{1};
  std::atomic<int32_t> delayThreadStarted{0};
  int32_t rate;
  int32_t highPassMic = 1;
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> overflow{0};
  // Where the two streams stood when calibration began, in samples pushed
  // since StartWorker (wrapping): the microphone's first captured sample,
  // the far end's first calibration sample, and the smallest lead of the
  // microphone over the far end seen at a far-end push since, which is the
  // lead of a far end that arrives on time. The delay is measured against
  // on-time arrival, so it does not depend on whether the calibration's
  // first far-end block came before or after the microphone's buffer of the
  // same period.
  std::atomic<uint32_t> nearTotal{0};
  std::atomic<uint32_t> captureOrigin{0};
  std::atomic<uint32_t> farOrigin{0};
  std::atomic<int32_t> onTimeLead{0};
  // The microphone's pace until calibration ends: the clock in samples since
  // StartWorker less the samples pushed, at its earliest push (a capture
  // can come late, never early), and its last push's length. A lead taken
  // while the microphone owes whole pushes more by that pace, at the far
  // end's time, than it owes on time counts those pushes as pushed, so a
  // late microphone is not taken for a late far end, nor one late thread
  // that pushes both for a late microphone.
  // A microphone that stays behind without catching up has missed samples
  // rather than delayed them, and its pace moves on by what it missed.
  std::atomic<double> nearPace{0.0};
  std::atomic<int32_t> nearPush{0};
  // Far-end samples the pairing passes over: how late the calibration's
  // first far-end block came; set by the delay thread.
  std::atomic<int32_t> alignShift{0};
  CVXRingBuffer* nearRing = nullptr;
  CVXRingBuffer* outRing = nullptr;
  CVXRingBuffer* refRing = nullptr;
  CVXRingBuffer* playRing = nullptr;
  vxrt::Thread* workerThread = nullptr;
  vxrt::Event* wakeEvent = nullptr;

 private:
  // Which thread may add to outRing: the real-time thread until the first
  // aligned microphone block, then the worker until the real-time thread
  // asks for the ring back (pass-through after an overflow).
  enum OutProducer : int32_t { kRealTime = 0, kWorker = 1 };

  std::atomic<int32_t>& LimitOf(const CVXRingBuffer* ring);
  // Pushes v, growing a full ring once; false when it was dropped because
  // the ring cannot grow any more.
  bool Put(CVXRingBuffer* ring, float v);
  // Pushes count samples of x (zeros when x is null), stopping at an
  // overflow.
  void PutAll(CVXRingBuffer* ring, const float* x, int count);
  // The real-time thread's additions to outRing: dropped while the worker
  // still holds the ring, which is then asked to hand it back.
  bool RealTimeOwnsOut();
  void HandOutToWorker();
  void StartDelayThread();
  void RecordFarEnd(const float* far, int count);
  void ApplyDelayToCore(int samples);
  // The far end's lateness at the start of calibration, from the origins.
  int32_t CalibrationLag() const;
  void NoteFarLead(uint32_t farBefore, bool first);
  void NoteNearPace(uint32_t nearAfter, int count);
  // Samples the microphone, `behind` its pace, has missed rather than
  // delayed: its least lag over a span, when that is a push or more and no
  // less than over the span before. 0 while it cannot tell.
  double LostSamples(double now, double behind, int push);
  // Whole microphone pushes still due by the microphone's pace at the far
  // end's time `farAt` (samples on the clock), beyond what it owes on
  // time, in samples; `farLate` is how far the far end is behind its own
  // pace.
  int32_t NearLateness(uint32_t nearNow, double farAt, double farLate);
  double ClockSamples() const;

  CVXEchoThreadStarter* threadStarter;
  CVXEchoClock clock;
  // Read once, by StartWorker.
  int64_t clockStart = 0;
  int64_t clockFrequency = 0;
  // Real-time thread only: the span of pushes open since spanStart on the
  // clock and the least lag behind the pace in it; the least lag of the
  // span before.
  double spanStart = 0.0;
  double spanFloor = 0.0;
  double lastFloor = 0.0;
  std::atomic<int32_t> nearLimit{kRingSlots};
  std::atomic<int32_t> outLimit{kRingSlots};
  std::atomic<int32_t> refLimit{kRingSlots};
  std::atomic<int32_t> playLimit{kRingSlots};
  std::atomic<int32_t> outProducer{kRealTime};
  std::atomic<int32_t> outReclaim{0};
  std::atomic<int32_t> calibrationReleased{0};
  std::atomic<vxrt::Thread*> delayThread{nullptr};
  CVXHighPass* micHighPass = nullptr;
  // Pipe thread only. farEarliest is the far end's pace during
  // calibration: the clock less the samples pushed, at its earliest push;
  // leastOwed, the least the microphone owed at a far-end push that kept
  // that pace.
  uint32_t farTotal = 0;
  uint32_t nearAtLastLead = 0;
  double farEarliest = std::numeric_limits<double>::infinity();
  double leastOwed = std::numeric_limits<double>::infinity();
};

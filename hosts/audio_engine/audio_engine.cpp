/*
 * Runs a list of per-period steps on a thread of its own. AddStream packs one stream's source, its
 * APO call and its sink into a single step. Run starts the thread at time-critical priority and
 * waits for it. RunPeriods calls every step once per period and, in real time, paces each period
 * against the performance counter.
 */
#include "audio_engine.h"

#include <cstring>

#include "rt_platform.h"

// The rate is truncated before dividing: 48000 gives 480, 44100 gives 441, and 22050 gives 220.
UINT32 PeriodFrames(float framesPerSecond) { return static_cast<UINT32>(framesPerSecond) / kPeriodsPerSecond; }

void CVXAudioEngine::AddStep(PeriodStep step) { m_steps.push_back(std::move(step)); }

void CVXAudioEngine::AddStream(CVXApoStream* stream, UINT32 frames, StreamSource source, StreamSink sink) {
  // The lambda captures the stream pointer, so the stream has to outlive every Run.
  AddStep([=](uint64_t period) {
    APO_BUFFER_FLAGS flags = source(period, stream->InputBuffer(), frames);
    stream->Process(frames, flags);
    sink(period, stream->OutputBuffer(), stream->OutputFrames(), stream->OutputFlags());
  });
}

bool CVXAudioEngine::Run(uint64_t periods, bool realTime) {
  m_periods = periods;
  m_realTime = realTime;
  m_periodsRun = 0;
  vxrt::Thread* thread = vxrt::ThreadCreate(&CVXAudioEngine::ThreadMain, this, true);
  if (!thread) return false;
  vxrt::ThreadSetPriority(thread, vxrt::ThreadPriority::TimeCritical);
  bool started = vxrt::ThreadResume(thread);
  // An infinite join returns only after all periods ran; the handle is closed whether or not the
  // thread started.
  if (started) vxrt::ThreadJoin(thread, -1);
  vxrt::ThreadClose(thread);
  return started;
}

void CVXAudioEngine::ThreadMain(void* self) { static_cast<CVXAudioEngine*>(self)->RunPeriods(); }

void CVXAudioEngine::RunPeriods() {
  const int64_t frequency = vxrt::PerfFrequency();
  const int64_t start = vxrt::PerfCounter();
  for (uint64_t period = 0; period < m_periods; ++period) {
    if (m_realTime) {
      // Each period starts on its own 10 ms tick of the start.
      int64_t due = start + static_cast<int64_t>(period) * frequency / kPeriodsPerSecond;
      for (int64_t now = vxrt::PerfCounter(); now < due; now = vxrt::PerfCounter()) {
        int64_t ms = (due - now) * 1000 / frequency;
        // Sleeps one millisecond short of the due time, then polls with zero-length sleeps; 5 ms
        // left gives a 4 ms sleep.
        vxrt::SleepMs(ms > 1 ? static_cast<int>(ms - 1) : 0);
      }
    }
    for (const PeriodStep& step : m_steps) step(period);
    // PeriodsRun reads this counter, which is atomic because it is written on the engine thread.
    ++m_periodsRun;
  }
}

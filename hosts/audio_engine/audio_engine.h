// The audio engine's processing pass: every 10 ms period, on a real-time
// thread of its own, the steps run in the order they were added. A step is
// one stream's APO call with the copy into and out of its buffers, or a hook
// between streams (a room path from a render output to a capture input, a
// meter). Runs as fast as the machine allows unless real time is asked for.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "apo_stream.h"

constexpr UINT32 kPeriodsPerSecond = 100;

// Frames of one 10 ms period at the given rate.
UINT32 PeriodFrames(float framesPerSecond);

class CVXAudioEngine {
 public:
  using PeriodStep = std::function<void(uint64_t period)>;
  // Fills `samples` (frames x channels, interleaved) for one period and
  // returns the buffer flags the input connection carries.
  using StreamSource = std::function<APO_BUFFER_FLAGS(uint64_t period, float* samples, UINT32 frames)>;
  // Receives what the APO left in its output connection.
  using StreamSink = std::function<void(uint64_t period, const float* samples, UINT32 frames, APO_BUFFER_FLAGS flags)>;

  void AddStep(PeriodStep step);
  // One locked stream: the source fills its input buffer, the APO runs, the
  // sink reads its output. `frames` per period (PeriodFrames of its rate).
  void AddStream(CVXApoStream* stream, UINT32 frames, StreamSource source, StreamSink sink);

  // Runs `periods` periods on the engine's thread and returns when they are
  // done; false when the thread could not start.
  bool Run(uint64_t periods, bool realTime);
  uint64_t PeriodsRun() const { return m_periodsRun; }

 private:
  static void ThreadMain(void* self);
  void RunPeriods();

  std::vector<PeriodStep> m_steps;
  uint64_t m_periods = 0;
  bool m_realTime = false;
  std::atomic<uint64_t> m_periodsRun{0};
};

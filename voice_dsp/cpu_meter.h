// Processor time spent in audio processing relative to the audio's duration.
#pragma once

#include <cstdint>

// Where the meter reads its time; the default is the platform's counter and
// monotonic clock. Tests substitute their own.
struct CVXCpuMeterClock {
  int64_t (*counter)();       // high-resolution ticks
  int64_t (*frequency)();     // ticks per second of `counter`
  uint64_t (*milliseconds)(); // a monotonic millisecond clock
};

class CVXCpuMeter {
 public:
  CVXCpuMeter();
  explicit CVXCpuMeter(const CVXCpuMeterClock& clock);
  virtual ~CVXCpuMeter();

  // Called by the owner right after a block: adds the block's ticks and,
  // once half a second has passed, calibrates the counter against the clock.
  void Update();

  // Milliseconds since the start of the second in which the meter was built,
  // read at the next clock edge.
  int64_t ElapsedMs();

  // The counter the owner stamps into blockStart.
  int64_t Counter() const { return clock.counter(); }

  // Processor milliseconds per millisecond of audio; 0 until calibrated or
  // before any audio.
  float Share() const;

  int64_t startSeconds = 0;
  int32_t startMs = 0;
  int32_t ticksPerMs = 0;
  int32_t audioMs = 0;
  int64_t busyTicks = 0;
  int64_t startCount = 0;
  int64_t blockStart = 0;

 private:
  CVXCpuMeterClock clock;
};

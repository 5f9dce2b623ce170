/*
 * Measures processing load. Update adds the counter ticks since the owner's blockStart stamp to
 * busyTicks and, after 500 ms of clock time, derives ticksPerMs. Share divides busy ticks per
 * audio millisecond by ticksPerMs. ElapsedMs waits for the millisecond clock to change, so that
 * its readings fall on a clock edge.
 */
#include "cpu_meter.h"

#include "rt_platform.h"

namespace {

constexpr CVXCpuMeterClock kPlatformClock{vxrt::PerfCounter, vxrt::PerfFrequency, vxrt::MonotonicMs};

constexpr int64_t kCalibrationMs = 500;
// Longest wait for a clock edge: two system ticks of Windows' 15.6 ms clock.
constexpr int64_t kEdgeWaitLimitMs = 32;

}  // namespace

CVXCpuMeter::CVXCpuMeter() : CVXCpuMeter(kPlatformClock) {}

CVXCpuMeter::CVXCpuMeter(const CVXCpuMeterClock& source) : clock(source) {
  startSeconds = static_cast<int64_t>(clock.milliseconds() / 1000);
  startMs = static_cast<int32_t>(ElapsedMs());
  startCount = clock.counter();
}

CVXCpuMeter::~CVXCpuMeter() = default;

int64_t CVXCpuMeter::ElapsedMs() {
  const uint64_t first = clock.milliseconds();
  // The wait gives up after 32 ms of counter ticks, so a clock that never moves cannot hold the
  // call.
  const int64_t giveUp = clock.counter() + clock.frequency() * kEdgeWaitLimitMs / 1000;
  uint64_t now = clock.milliseconds();
  while (now == first && clock.counter() < giveUp) {
    now = clock.milliseconds();
  }
  const int64_t seconds = static_cast<int64_t>(now / 1000);
  const int64_t ms = static_cast<int64_t>(now % 1000);
  return (seconds - startSeconds) * 1000 + ms;
}

void CVXCpuMeter::Update() {
  const int64_t now = clock.counter();
  // A start count of 0 keeps the meter uncalibrated.
  if (ticksPerMs == 0 && startCount != 0) {
    const int64_t elapsed = ElapsedMs() - startMs;
    if (elapsed >= kCalibrationMs) {
      const int64_t ticks = clock.counter() - startCount;
      if (ticks > 0) {
        // For example, 1,500,000 ticks over 500 ms give 3000 ticks per ms.
        ticksPerMs = static_cast<int32_t>(ticks / elapsed);
      }
    }
  }
  // A block is far shorter than 2^31 ticks.
  busyTicks += static_cast<int32_t>(now - blockStart);
}

float CVXCpuMeter::Share() const {
  if (ticksPerMs == 0 || audioMs == 0) {
    return 0.0f;
  }
  // For example, 600,000 busy ticks over 1000 audio ms give 600; with 3000 ticks per ms the share
  // is 0.2.
  const auto ticksPerAudioMs = static_cast<int32_t>(busyTicks / audioMs);
  return static_cast<float>(ticksPerAudioMs) / static_cast<float>(ticksPerMs);
}

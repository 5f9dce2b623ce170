#include "cpu_meter.h"

#include <gtest/gtest.h>

namespace {

// A scripted timeline in microseconds: each read of the millisecond clock
// costs one microsecond, the counter runs at 10 MHz and costs nothing.
struct FakeTime {
  static inline int64_t us = 0;
  static inline bool frozenMs = false;
  static inline uint64_t frozenValue = 0;
  static inline int64_t msReads = 0;

  static int64_t Counter() { return us * 10; }
  static int64_t Frequency() { return 10000000; }
  static uint64_t Milliseconds() {
    ++msReads;
    const uint64_t value = frozenMs ? frozenValue : static_cast<uint64_t>(us / 1000);
    ++us;
    return value;
  }
};

constexpr CVXCpuMeterClock kFakeClock{FakeTime::Counter, FakeTime::Frequency, FakeTime::Milliseconds};

class CpuMeter : public testing::Test {
 protected:
  // Far beyond 2^31 seconds, so 32-bit seconds would wrap.
  static constexpr int64_t kStartUs = 3000000000000LL * 1000 + 300;

  void SetUp() override {
    FakeTime::us = kStartUs;
    FakeTime::frozenMs = false;
    FakeTime::msReads = 0;
  }
  // A block of `busyUs` microseconds ending `atUs` after the meter's start.
  static void RunBlock(CVXCpuMeter& meter, int64_t atUs, int64_t busyUs) {
    FakeTime::us = kStartUs + atUs - busyUs;
    meter.blockStart = meter.Counter();
    FakeTime::us = kStartUs + atUs;
    meter.Update();
  }
};

TEST_F(CpuMeter, ConstructionCountsFromTheStartOfItsSecondAtTheNextEdge) {
  CVXCpuMeter meter(kFakeClock);
  EXPECT_EQ(meter.startSeconds, 3000000000LL);
  EXPECT_EQ(meter.startMs, 1);  // 0.3 ms into its second, so the next edge is at 1 ms
  EXPECT_EQ(meter.ticksPerMs, 0);
  EXPECT_EQ(meter.busyTicks, 0);
  EXPECT_EQ(meter.audioMs, 0);
  EXPECT_EQ(meter.startCount, (kStartUs + 701) * 10);
}

TEST_F(CpuMeter, CalibratesAfterHalfASecondAndGivesTheShare) {
  CVXCpuMeter meter(kFakeClock);
  RunBlock(meter, 600000, 30000);
  EXPECT_EQ(meter.ticksPerMs, 10000);
  EXPECT_EQ(meter.busyTicks, 300000);
  meter.audioMs = 100;
  EXPECT_EQ(meter.Share(), 0.3f);

  // Calibrated: no further wait for the clock, the rate stays.
  const int64_t reads = FakeTime::msReads;
  RunBlock(meter, 900000, 10000);
  EXPECT_EQ(FakeTime::msReads, reads);
  EXPECT_EQ(meter.ticksPerMs, 10000);
  EXPECT_EQ(meter.busyTicks, 400000);
}

TEST_F(CpuMeter, BeforeHalfASecondOnlyTheTicksAreCounted) {
  CVXCpuMeter meter(kFakeClock);
  RunBlock(meter, 400000, 20000);
  EXPECT_EQ(meter.ticksPerMs, 0);
  EXPECT_EQ(meter.busyTicks, 200000);
  meter.audioMs = 50;
  EXPECT_EQ(meter.Share(), 0.0f);
}

TEST_F(CpuMeter, ZeroStartCountDisablesCalibrationForGood) {
  CVXCpuMeter meter(kFakeClock);
  meter.startCount = 0;
  const int64_t reads = FakeTime::msReads;
  RunBlock(meter, 600000, 1000);
  RunBlock(meter, 5000000, 1000);
  EXPECT_EQ(meter.ticksPerMs, 0);
  EXPECT_EQ(meter.busyTicks, 20000);
  EXPECT_EQ(FakeTime::msReads, reads);
}

TEST_F(CpuMeter, ShareIsZeroWithoutAudio) {
  CVXCpuMeter meter(kFakeClock);
  RunBlock(meter, 600000, 30000);
  EXPECT_EQ(meter.Share(), 0.0f);
}

TEST_F(CpuMeter, WaitForAClockEdgeEndsWhenTheClockStands) {
  CVXCpuMeter meter(kFakeClock);
  FakeTime::frozenMs = true;
  FakeTime::frozenValue = static_cast<uint64_t>(kStartUs / 1000) + 250;
  const int64_t before = FakeTime::us;
  EXPECT_EQ(meter.ElapsedMs(), 250);
  // Gave up after about 32 ms of counter time.
  EXPECT_GE(FakeTime::us - before, 32000);
  EXPECT_LE(FakeTime::us - before, 32010);
}

TEST(CpuMeterPlatform, PlatformClockStartsWithinItsFirstSecond) {
  CVXCpuMeter meter;
  EXPECT_GE(meter.startMs, 0);
  EXPECT_LT(meter.startMs, 1100);
  EXPECT_NE(meter.startCount, 0);
  meter.blockStart = meter.Counter();
  meter.Update();
  EXPECT_GE(meter.busyTicks, 0);
}

}  // namespace

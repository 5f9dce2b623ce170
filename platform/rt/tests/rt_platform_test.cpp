/*
 * Exercises the layer's threads, manual-reset events, clocks and heaps through its public calls.
 * Thread bodies get a Gate and either block on its event or bump its counter. The count shows
 * whether and how often a body ran, and a timed join shows whether the thread has ended.
 */
#include "rt_platform.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The event starts unset, so WaitForRelease blocks until the test sets it. The destructor closes
// it, so threads must be done with the Gate first.
struct Gate {
  vxrt::Event* release = vxrt::EventCreate(false);
  std::atomic<int> runs{0};
  ~Gate() { vxrt::EventClose(release); }
};

void WaitForRelease(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  vxrt::EventWait(gate->release, vxrt::kWaitInfinite);
  gate->runs.fetch_add(1);
}

void CountRun(void* arg) { static_cast<Gate*>(arg)->runs.fetch_add(1); }

TEST(RtThread, JoinTimesOutWhileRunningAndSucceedsOnceEnded) {
  Gate gate;
  vxrt::Thread* thread = vxrt::ThreadCreate(WaitForRelease, &gate, false);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(vxrt::ThreadJoin(thread, 20));
  vxrt::EventSet(gate.release);
  EXPECT_TRUE(vxrt::ThreadJoin(thread, vxrt::kWaitInfinite));
  // An ended thread's handle stays signalled, so even a zero-timeout join succeeds.
  EXPECT_TRUE(vxrt::ThreadJoin(thread, 0));
  EXPECT_EQ(gate.runs.load(), 1);
  vxrt::ThreadClose(thread);
}

// Created suspended, so every priority can be set and a 20 ms join must fail with no run counted
// until the resume.
TEST(RtThread, SuspendedThreadRunsOnlyAfterResume) {
  Gate gate;
  vxrt::Thread* thread = vxrt::ThreadCreate(CountRun, &gate, true);
  ASSERT_NE(thread, nullptr);
  for (auto priority : {vxrt::ThreadPriority::BelowNormal, vxrt::ThreadPriority::Normal,
                        vxrt::ThreadPriority::Highest, vxrt::ThreadPriority::TimeCritical}) {
    EXPECT_TRUE(vxrt::ThreadSetPriority(thread, priority));
  }
  EXPECT_FALSE(vxrt::ThreadJoin(thread, 20));
  EXPECT_EQ(gate.runs.load(), 0);
  ASSERT_TRUE(vxrt::ThreadResume(thread));
  EXPECT_TRUE(vxrt::ThreadJoin(thread, vxrt::kWaitInfinite));
  EXPECT_EQ(gate.runs.load(), 1);
  vxrt::ThreadClose(thread);
}

// Closing the handle does not stop the thread: it still counts its run, which is polled for since
// no handle is left to join.
TEST(RtThread, ClosedHandleLeavesThreadRunningToItsEnd) {
  Gate gate;
  vxrt::Thread* thread = vxrt::ThreadCreate(WaitForRelease, &gate, false);
  ASSERT_NE(thread, nullptr);
  vxrt::ThreadClose(thread);
  vxrt::EventSet(gate.release);
  while (gate.runs.load() == 0) {
    vxrt::SleepMs(1);
  }
}

// Manual reset: a set event satisfies every wait, even an infinite one, until it is reset.
TEST(RtEvent, ManualResetStaysSetUntilReset) {
  vxrt::Event* event = vxrt::EventCreate(false);
  EXPECT_FALSE(vxrt::EventWait(event, 0));
  vxrt::EventSet(event);
  EXPECT_TRUE(vxrt::EventWait(event, 0));
  EXPECT_TRUE(vxrt::EventWait(event, vxrt::kWaitInfinite));
  vxrt::EventReset(event);
  EXPECT_FALSE(vxrt::EventWait(event, 10));
  vxrt::EventClose(event);

  vxrt::Event* initiallySet = vxrt::EventCreate(true);
  EXPECT_TRUE(vxrt::EventWait(initiallySet, 0));
  vxrt::EventClose(initiallySet);
}

TEST(RtEvent, WaitEitherNamesTheSetEventAndTimesOut) {
  vxrt::Event* first = vxrt::EventCreate(false);
  vxrt::Event* second = vxrt::EventCreate(false);
  EXPECT_EQ(vxrt::EventWaitEither(first, second, 10), vxrt::kWaitTimeout);
  vxrt::EventSet(second);
  EXPECT_EQ(vxrt::EventWaitEither(first, second, 0), 1);
  vxrt::EventSet(first);
  // With both events set, the wait reports the first one, index 0.
  EXPECT_EQ(vxrt::EventWaitEither(first, second, 0), 0);
  vxrt::EventClose(first);
  vxrt::EventClose(second);
}

TEST(RtEvent, WaitWakesWhenAnotherThreadSets) {
  Gate gate;
  vxrt::Event* started = vxrt::EventCreate(false);
  struct Args {
    Gate* gate;
    vxrt::Event* started;
  } args{&gate, started};
  // The lambda captures nothing, so it converts to a ThreadProc. Args lives on this frame, which
  // outlives the thread since the test joins it.
  vxrt::Thread* thread = vxrt::ThreadCreate(
      [](void* p) {
        auto* a = static_cast<Args*>(p);
        vxrt::EventSet(a->started);
        WaitForRelease(a->gate);
      },
      &args, false);
  ASSERT_NE(thread, nullptr);
  // The gate is still unset, so only started can wake this wait, with index 1, showing the thread
  // runs before its release.
  EXPECT_EQ(vxrt::EventWaitEither(gate.release, started, vxrt::kWaitInfinite), 1);
  vxrt::EventSet(gate.release);
  EXPECT_TRUE(vxrt::ThreadJoin(thread, vxrt::kWaitInfinite));
  EXPECT_EQ(gate.runs.load(), 1);
  vxrt::ThreadClose(thread);
  vxrt::EventClose(started);
}

TEST(RtClock, CountersAdvanceAndAgree) {
  EXPECT_GT(vxrt::PerfFrequency(), 0);
  int64_t counter = vxrt::PerfCounter();
  uint64_t ms = vxrt::MonotonicMs();
  vxrt::WallTime wall = vxrt::WallClock();
  vxrt::SleepMs(30);
  EXPECT_GT(vxrt::PerfCounter(), counter);
  // At least 10 ms after a 30 ms sleep, leaving room for a coarse tick.
  EXPECT_GE(vxrt::MonotonicMs(), ms + 10);
  vxrt::WallTime later = vxrt::WallClock();
  EXPECT_GE(later.seconds * 1000 + later.milliseconds, wall.seconds * 1000 + wall.milliseconds);
  EXPECT_GE(wall.milliseconds, 0);
  EXPECT_LT(wall.milliseconds, 1000);
  EXPECT_GT(wall.seconds, 1600000000);  // a plausible calendar date, not an uptime
}

TEST(RtHeap, GeneralHeapZeroFillsAndHonoursTheTestLimit) {
  auto* block = static_cast<unsigned char*>(vxrt::GeneralAlloc(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(block[i], 0);
  }
  vxrt::GeneralFree(block);
  vxrt::GeneralFree(nullptr);

  // With a limit of 1, one allocation is granted and the next refused; -1 lifts the limit.
  vxrt::TestLimitGeneralHeap(1);
  void* granted = vxrt::GeneralAlloc(8);
  EXPECT_NE(granted, nullptr);
  EXPECT_EQ(vxrt::GeneralAlloc(8), nullptr);
  vxrt::TestLimitGeneralHeap(-1);
  void* again = vxrt::GeneralAlloc(8);
  EXPECT_NE(again, nullptr);
  vxrt::GeneralFree(granted);
  vxrt::GeneralFree(again);
}

TEST(RtHeap, OwnRealTimeHeapServesCountsAndRefuses) {
  // The live count and the refusal hook belong to the layer's own heap, so the test skips when the
  // native heap serves.
  if (vxrt::RtHeapIsNative()) {
    GTEST_SKIP() << "the audio engine's heap serves this process";
  }
  int live = vxrt::TestRtHeapLiveBlocks();
  void* block = nullptr;
  ASSERT_TRUE(vxrt::RtHeapAllocate(32, &block));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks(), live + 1);
  vxrt::RtHeapFree(block);
  vxrt::RtHeapFree(nullptr);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks(), live);

  vxrt::TestSetRtHeapRefusal(true);
  // Starts non-null so the test shows a refusal clears the out pointer.
  void* refused = &live;
  EXPECT_FALSE(vxrt::RtHeapAllocate(32, &refused));
  EXPECT_EQ(refused, nullptr);
  vxrt::TestSetRtHeapRefusal(false);
}

}  // namespace

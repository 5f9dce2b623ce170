/*
 * Exercises CVXRingBuffer, a float FIFO, through its single-sample Push, Pop and Skip, its group
 * PushSome, PopSome and PopPadded, and its Resize, Reset, Save and Restore. The capacities checked
 * show that a ring asked for n samples gets n + 4 slots, plus any delay given to Resize, and that
 * every one of those slots can hold a sample. The helpers push and pop runs of consecutive
 * integers, so a lost, repeated or reordered sample shows up as a wrong value.
 */
#include "ring_buffer.h"

#include <gtest/gtest.h>

#include "alloc_refusal.h"

namespace {

void PushRange(CVXRingBuffer& ring, int from, int to) {
  for (int i = from; i < to; ++i) {
    ASSERT_TRUE(ring.Push(static_cast<float>(i))) << i;
  }
}

void ExpectPops(CVXRingBuffer& ring, int from, int to) {
  for (int i = from; i < to; ++i) {
    float x = -1.0f;
    ASSERT_TRUE(ring.Pop(x)) << i;
    ASSERT_EQ(x, static_cast<float>(i));
  }
}

// Fills the ring with zeros until Push refuses and returns how many fitted, leaving the ring full;
// on a ring holding k samples it yields capacity - k.
int FreeSpace(CVXRingBuffer& ring) {
  int pushed = 0;
  while (ring.Push(0.0f)) {
    ++pushed;
  }
  return pushed;
}

// 4092 + 4 = 4096 slots, and all of them take a sample; the Pop on the empty ring leaves its
// argument untouched.
TEST(RingBuffer, RingFor4092TakesExactly4096Samples) {
  CVXRingBuffer ring(4092);
  EXPECT_EQ(ring.capacity, 4096);
  PushRange(ring, 0, 4096);
  EXPECT_FALSE(ring.Push(-5.0f));
  EXPECT_EQ(ring.Count(), 4096);
  ExpectPops(ring, 0, 4096);
  float x = 7.0f;
  EXPECT_FALSE(ring.Pop(x));
  EXPECT_EQ(x, 7.0f);
}

TEST(RingBuffer, ResizeWithDelayHoldsThatManyZerosFirst) {
  CVXRingBuffer ring(16);
  PushRange(ring, 1, 10);
  // Resize drops the nine held samples and leaves six zero samples as a delay: capacity 513 + 6 +
  // 4 = 523.
  ring.Resize(513, 6);
  EXPECT_EQ(ring.capacity, 523);
  EXPECT_EQ(ring.Count(), 6);
  ASSERT_TRUE(ring.Push(42.0f));
  for (int i = 0; i < 6; ++i) {
    float x = -1.0f;
    ASSERT_TRUE(ring.Pop(x));
    EXPECT_EQ(x, 0.0f);
  }
  ExpectPops(ring, 42, 43);
  EXPECT_EQ(ring.Count(), 0);
  // The delay is part of the capacity: 517 further samples fit beside it.
  ring.Reset();
  // Reset refills the six delay zeros instead of leaving the ring empty.
  EXPECT_EQ(ring.Count(), 6);
  EXPECT_EQ(FreeSpace(ring), 517);
}

TEST(RingBuffer, FreshAndUndelayedRingsStartEmpty) {
  for (int n : {1, 12, 4092}) {
    CVXRingBuffer ring(n);
    EXPECT_EQ(ring.Count(), 0) << n;
    float x = 3.0f;
    EXPECT_FALSE(ring.Pop(x)) << n;
    EXPECT_EQ(x, 3.0f);
  }
  CVXRingBuffer resized;
  resized.Resize(513, 0);
  // With no delay the capacity is 513 + 4 = 517 and nothing is held.
  EXPECT_EQ(resized.capacity, 517);
  EXPECT_EQ(resized.Count(), 0);
}

// A default ring has no slots, so Push and Pop both fail, and Skip on it keeps Count at 0.
TEST(RingBuffer, RingWithoutSlotsIsAlwaysFullAndEmpty) {
  CVXRingBuffer ring;
  EXPECT_EQ(ring.capacity, 0);
  EXPECT_FALSE(ring.Push(1.0f));
  float x = 2.0f;
  EXPECT_FALSE(ring.Pop(x));
  EXPECT_EQ(x, 2.0f);
  ring.Skip();
  EXPECT_EQ(ring.Count(), 0);
}

TEST(RingBuffer, RingWhoseStorageIsRefusedHasNoSlots) {
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap serves this process";
  }
  AllocRefusal refusal;
  // While AllocRefusal is alive no storage can be had: the ring ends with no slots, and a later
  // Resize gets none either.
  CVXRingBuffer ring(4092);
  EXPECT_EQ(ring.capacity, 0);
  EXPECT_FALSE(ring.Push(1.0f));
  ring.Resize(100, 8);
  EXPECT_EQ(ring.Count(), 0);
  EXPECT_FALSE(ring.Push(1.0f));
}

TEST(RingBuffer, OrderSurvivesWrappingManyTimes) {
  // Five samples per round through seven slots carry both cursors past the end of the storage
  // again and again; 250 samples pass in all.
  CVXRingBuffer ring(3);  // 7 slots
  int next = 0;
  for (int round = 0; round < 50; ++round) {
    PushRange(ring, next, next + 5);
    ExpectPops(ring, next, next + 5);
    next += 5;
  }
  EXPECT_EQ(ring.Count(), 0);
}

TEST(RingBuffer, SkipDropsTheOldestSample) {
  CVXRingBuffer ring(8);
  PushRange(ring, 0, 3);
  // The first Skip drops sample 0 only. The second meets an empty ring and leaves it usable for
  // the push and pop that follow.
  ring.Skip();
  EXPECT_EQ(ring.Count(), 2);
  ExpectPops(ring, 1, 3);
  ring.Skip();
  EXPECT_EQ(ring.Count(), 0);
  PushRange(ring, 5, 6);
  ExpectPops(ring, 5, 6);
}

TEST(RingBuffer, RestoreReturnsTheRingToItsSavedState) {
  CVXRingBuffer ring(12);  // 16 slots
  PushRange(ring, 0, 14);  // across the wrap point below
  ExpectPops(ring, 0, 10);
  // After 0..13 in and 0..9 out, the read point sits at 10 of 16 slots, so pushing 14..19 carries
  // the write point past the end.
  PushRange(ring, 14, 20);
  // Save records the ring with 10..19 held. Restore undoes the three pops and the two pushes that
  // follow, on both the read and the write side: 100 and 101 are gone and 16 - 10 = 6 slots are
  // free.
  ring.Save();
  ExpectPops(ring, 10, 13);
  PushRange(ring, 100, 102);
  ring.Restore();
  EXPECT_EQ(ring.Count(), 10);
  {
    float x = -1.0f;
    // A Save, Pop, Restore round trip leaves the held samples as they were.
    ring.Save();
    ASSERT_TRUE(ring.Pop(x));
    EXPECT_EQ(x, 10.0f);
    ring.Restore();
  }
  EXPECT_EQ(FreeSpace(ring), 6);
  ExpectPops(ring, 10, 20);
}

TEST(RingBuffer, PushSomeStoresWhatFitsInOrderAcrossTheWrap) {
  CVXRingBuffer ring(4);  // 8 slots
  PushRange(ring, 0, 5);
  ExpectPops(ring, 0, 5);
  // Five slots from the wrap point on hold 10 .. 14; 15 .. 17 meet a full ring.
  PushRange(ring, 5, 8);
  const float x[] = {10, 11, 12, 13, 14, 15, 16, 17};
  // PushSome returns how many samples it stored: 5 here, and 0 on the full ring below.
  EXPECT_EQ(ring.PushSome(x, 8), 5);
  EXPECT_EQ(ring.Count(), 8);
  EXPECT_EQ(ring.PushSome(x, 1), 0);
  ExpectPops(ring, 5, 8);
  ExpectPops(ring, 10, 15);
  EXPECT_EQ(ring.Count(), 0);
}

TEST(RingBuffer, PopSomeTakesWhatIsHeldAndLeavesTheRestOfTheBuffer) {
  CVXRingBuffer ring(4);  // 8 slots
  PushRange(ring, 0, 6);
  ExpectPops(ring, 0, 6);
  PushRange(ring, 6, 11);  // across the wrap point
  float x[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // The second call asks for 8 but gets only the 2 still held, so it writes x[3] and x[4] only.
  EXPECT_EQ(ring.PopSome(x, 3), 3);
  EXPECT_EQ(ring.PopSome(x + 3, 8), 2);
  const float expected[8] = {6, 7, 8, 9, 10, -1, -1, -1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(x[i], expected[i]) << i;
  }
  EXPECT_EQ(ring.Count(), 0);
  // On an empty ring PopSome returns 0 and writes nothing, so x[0] still holds 6.
  EXPECT_EQ(ring.PopSome(x, 8), 0);
  EXPECT_EQ(x[0], 6.0f);
  PushRange(ring, 20, 21);
  ExpectPops(ring, 20, 21);
}

TEST(RingBuffer, PopPaddedFillsWhatTheRingLackedWithZeros) {
  CVXRingBuffer ring(4);
  PushRange(ring, 1, 3);
  float x[5] = {-1, -1, -1, -1, -1};
  // With two samples held and four asked for, the two samples come first and the last two places
  // are written as zeros. x[4] is untouched and the ring ends empty.
  ring.PopPadded(x, 4);
  const float expected[5] = {1, 2, 0, 0, -1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(x[i], expected[i]) << i;
  }
  EXPECT_EQ(ring.Count(), 0);
}

TEST(RingBuffer, RingWithoutSlotsTakesAndGivesNoGroup) {
  CVXRingBuffer ring;
  float x[2] = {1.0f, 2.0f};
  // With no slots, both group calls return 0 and PopSome leaves the buffer unchanged.
  EXPECT_EQ(ring.PushSome(x, 2), 0);
  EXPECT_EQ(ring.PopSome(x, 2), 0);
  EXPECT_EQ(x[0], 1.0f);
  EXPECT_EQ(ring.Count(), 0);
}

}  // namespace

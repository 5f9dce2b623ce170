/*
 * Tests CVXShortRing, a queue of int16_t flags. Init sets 517 slots whatever size is asked for and
 * empties the ring. Push silently drops a flag when the ring is full or its storage was refused.
 * Pop returns false and leaves its argument alone on an empty ring. Save with Restore lets the
 * same flags be read again.
 */
#include "short_ring.h"

#include <gtest/gtest.h>

#include "alloc_refusal.h"

namespace {

TEST(ShortRing, Accepts517FlagsAndDropsThe518th) {
  CVXShortRing ring;
  EXPECT_EQ(ring.capacity, 0);
  ring.Init(3);  // the size asked for does not matter
  EXPECT_EQ(ring.capacity, 517);
  // 518 pushes go into 517 slots, so the last one is dropped.
  for (int i = 0; i < 518; ++i) {
    ring.Push(static_cast<int16_t>(i));
  }
  EXPECT_EQ(ring.Count(), 517);
  for (int i = 0; i < 517; ++i) {
    int16_t v = -1;
    ASSERT_TRUE(ring.Pop(v));
    ASSERT_EQ(v, i);
  }
  int16_t v = 99;
  EXPECT_FALSE(ring.Pop(v));
  EXPECT_EQ(v, 99);
}

TEST(ShortRing, RestoreReplaysTheSameFlags) {
  CVXShortRing ring;
  ring.Init(517);
  for (int i = 0; i < 515; ++i) {  // brings the cursors near the end
    ring.Push(0);
    int16_t v;
    ring.Pop(v);
  }
  // Five flags, one of them negative and one zero, are pushed where the cursors will pass the end
  // of the storage.
  const int16_t flags[] = {1, -2, 3, 0, 5};
  for (int16_t f : flags) {
    ring.Push(f);
  }
  // Three passes show that Restore can be repeated: each pass returns the ring to the five flags
  // held at Save.
  for (int pass = 0; pass < 3; ++pass) {
    ring.Save();
    for (int16_t f : flags) {
      int16_t v = 77;
      ASSERT_TRUE(ring.Pop(v));
      EXPECT_EQ(v, f) << "pass " << pass;
    }
    EXPECT_EQ(ring.Count(), 0);
    ring.Restore();
    EXPECT_EQ(ring.Count(), 5);
  }
}

TEST(ShortRing, InitEmptiesTheRing) {
  CVXShortRing ring;
  ring.Init(517);
  ring.Push(4);
  ring.Init(517);
  EXPECT_EQ(ring.Count(), 0);
  int16_t v = 8;
  EXPECT_FALSE(ring.Pop(v));
  EXPECT_EQ(v, 8);
}

TEST(ShortRing, RingWhoseStorageIsRefusedDropsEveryFlag) {
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap serves this process";
  }
  AllocRefusal refusal;
  CVXShortRing ring;
  ring.Init(517);
  ring.Push(1);
  EXPECT_EQ(ring.Count(), 0);
  int16_t v = 8;
  EXPECT_FALSE(ring.Pop(v));
}

}  // namespace

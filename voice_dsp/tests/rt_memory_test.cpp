/*
 * Checks AllocRtMemory and FreeRtMemory on a real-time heap that the tests can make refuse. When
 * it refuses, blocks come from the general heap and each one is recorded in the first empty entry
 * of gRtFallbackBlocks. Its kRtFallbackSlots entries bound how many such blocks can be live at
 * once, and FreeRtMemory empties the entry again. Blocks from either source arrive zeroed.
 */
#include "rt_memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "rt_platform.h"

namespace {

// Counts the entries of the fallback table that hold a block.
int UsedFallbackSlots() {
  int used = 0;
  for (auto& slot : gRtFallbackBlocks) {
    used += slot.load() != nullptr;
  }
  return used;
}

bool InFallbackTable(const void* block) {
  for (auto& slot : gRtFallbackBlocks) {
    if (slot.load() == block) {
      return true;
    }
  }
  return false;
}

bool AllZero(const void* block, int size) {
  auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

class RtMemory : public testing::Test {
 protected:
  // A table that is not empty at the start would mean an earlier test left a fallback block live.
  void SetUp() override {
    if (vxrt::RtHeapIsNative()) {
      GTEST_SKIP() << "the audio engine's heap cannot be made to refuse";
    }
    ASSERT_EQ(UsedFallbackSlots(), 0);
  }
  // This runs even after a failed assertion, so a test's heap refusal and general-heap limit do
  // not reach the next test.
  void TearDown() override {
    vxrt::TestSetRtHeapRefusal(false);
    vxrt::TestLimitGeneralHeap(-1);
  }
};

TEST_F(RtMemory, RefusingHeapServesTwentyBlocksFromTheFallbackThenNull) {
  vxrt::TestSetRtHeapRefusal(true);
  std::vector<void*> blocks;
  for (int i = 0; i < kRtFallbackSlots; ++i) {
    void* block = AllocRtMemory(100);
    ASSERT_NE(block, nullptr) << "allocation " << i;
    EXPECT_TRUE(AllZero(block, 100));
    EXPECT_EQ(gRtFallbackBlocks[i].load(), block) << "slots fill from the first";
    blocks.push_back(block);
  }
  // With every slot taken, the call returns null rather than a block the table does not track.
  EXPECT_EQ(AllocRtMemory(100), nullptr);

  // A freed block's slot takes the next fallback block.
  FreeRtMemory(blocks[7]);
  EXPECT_FALSE(InFallbackTable(blocks[7]));
  EXPECT_EQ(UsedFallbackSlots(), kRtFallbackSlots - 1);
  // The freed slot 7 is now the first empty one, so this block lands there whatever its size.
  void* reused = AllocRtMemory(16);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(gRtFallbackBlocks[7].load(), reused);
  blocks[7] = reused;

  for (void* block : blocks) {
    FreeRtMemory(block);
  }
  EXPECT_EQ(UsedFallbackSlots(), 0);
}

TEST_F(RtMemory, RealTimeBlockStaysOutOfTheTableAndReturnsThroughItsHeap) {
  int live = vxrt::TestRtHeapLiveBlocks();
  void* block = AllocRtMemory(64);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 64));
  EXPECT_FALSE(InFallbackTable(block));
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks(), live + 1);
  FreeRtMemory(block);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks(), live);
}

TEST_F(RtMemory, NullIsIgnored) {
  int live = vxrt::TestRtHeapLiveBlocks();
  FreeRtMemory(nullptr);
  EXPECT_EQ(vxrt::TestRtHeapLiveBlocks(), live);
  EXPECT_EQ(UsedFallbackSlots(), 0);
}

TEST_F(RtMemory, ProcessHeapFailureTakesNoSlot) {
  vxrt::TestSetRtHeapRefusal(true);
  vxrt::TestLimitGeneralHeap(0);
  // When the general heap fails as well, null comes back and no table entry is used.
  EXPECT_EQ(AllocRtMemory(32), nullptr);
  EXPECT_EQ(UsedFallbackSlots(), 0);
}

}  // namespace

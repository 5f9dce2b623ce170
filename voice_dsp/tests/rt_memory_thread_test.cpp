// Threads allocating and freeing at once while the real-time heap refuses:
// every block must get a slot of its own and give it back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "emulated_x86.h"
#include "rt_memory.h"
#include "rt_platform.h"

namespace {

TEST(RtMemoryThreads, ConcurrentFallbackBlocksNeverShareASlot) {
  if (vxrt::RtHeapIsNative()) {
    GTEST_SKIP() << "the audio engine's heap cannot be made to refuse";
  }
  VX_SKIP_UNDER_X86_EMULATION();
  constexpr int kThreads = 4;
  constexpr int kHeld = kRtFallbackSlots / kThreads;  // all threads together fill the table
  constexpr int kRounds = 300;
  vxrt::TestSetRtHeapRefusal(true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      for (int round = 0; round < kRounds; ++round) {
        unsigned char* blocks[kHeld];
        for (auto& block : blocks) {
          block = static_cast<unsigned char*>(AllocRtMemory(8));
          if (block == nullptr) {
            failures.fetch_add(1);
            continue;
          }
          // A block handed out twice would show another thread's mark.
          if (block[0] != 0) {
            failures.fetch_add(1);
          }
          block[0] = static_cast<unsigned char>(t + 1);
        }
        for (auto* block : blocks) {
          if (block != nullptr && block[0] != t + 1) {
            failures.fetch_add(1);
          }
          FreeRtMemory(block);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  vxrt::TestSetRtHeapRefusal(false);
  EXPECT_EQ(failures.load(), 0);
  for (auto& slot : gRtFallbackBlocks) {
    EXPECT_EQ(slot.load(), nullptr);
  }
}

}  // namespace

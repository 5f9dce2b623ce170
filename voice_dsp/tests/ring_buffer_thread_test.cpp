// One producer and one consumer thread on a small ring, so that both meet
// the full and the empty ring again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "emulated_x86.h"
#include "ring_buffer.h"
#include "short_ring.h"

namespace {

constexpr int kSamples = 100000;  // exact in float up to 2^24

// The producer retries Push with a yield while the ring is full. The consumer takes a snapshot of
// Count and pops that many samples. Only the consumer removes samples, so the held count can only
// grow between the snapshot and the pops, and each of those pops must succeed; shortTakes records
// any that did not.
TEST(RingBufferThreads, EverySampleArrivesOnceAndInOrder) {
  VX_SKIP_UNDER_X86_EMULATION();
  CVXRingBuffer ring(12);  // 16 slots
  std::thread producer([&ring] {
    for (int i = 0; i < kSamples; ++i) {
      while (!ring.Push(static_cast<float>(i))) {
        std::this_thread::yield();
      }
    }
  });
  int expected = 0;
  int shortTakes = 0;
  while (expected < kSamples) {
    // A take of at most Count() samples never meets an empty ring.
    const int available = ring.Count();
    // Count, read while the producer pushes, must still lie within 0..capacity.
    ASSERT_GE(available, 0);
    ASSERT_LE(available, ring.capacity);
    for (int k = 0; k < available; ++k) {
      float x = -1.0f;
      if (!ring.Pop(x)) {
        ++shortTakes;
        break;
      }
      ASSERT_EQ(x, static_cast<float>(expected)) << "lost, duplicated or reordered";
      ++expected;
    }
    // The consumer yields only when nothing was held, which gives the producer time to refill.
    if (available == 0) {
      std::this_thread::yield();
    }
  }
  // The join comes before the final checks, so no push can race them.
  producer.join();
  EXPECT_EQ(shortTakes, 0);
  float x = -1.0f;
  EXPECT_FALSE(ring.Pop(x));
  EXPECT_EQ(ring.Count(), 0);
}

// PushSome may store only part of a group. The producer advances i by the number stored and
// rebuilds the group from there, so the unstored tail is offered again. Groups of 5 against takes
// of up to 7 on 16 slots make the two sides cut each other's runs at varying points.
TEST(RingBufferThreads, GroupsArriveOnceAndInOrder) {
  VX_SKIP_UNDER_X86_EMULATION();
  CVXRingBuffer ring(12);  // 16 slots
  std::thread producer([&ring] {
    float group[5];
    for (int i = 0; i < kSamples;) {
      const int n = std::min(5, kSamples - i);
      for (int k = 0; k < n; ++k) {
        group[k] = static_cast<float>(i + k);
      }
      const int stored = ring.PushSome(group, n);
      if (stored == 0) {
        std::this_thread::yield();
      }
      i += stored;
    }
  });
  int expected = 0;
  float taken[7];
  while (expected < kSamples) {
    const int n = ring.PopSome(taken, 7);
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(taken[k], static_cast<float>(expected)) << "lost, duplicated or reordered";
      ++expected;
    }
    if (n == 0) {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(ring.Count(), 0);
}

TEST(ShortRingThreads, EveryFlagArrivesOnceAndInOrder) {
  VX_SKIP_UNDER_X86_EMULATION();
  CVXShortRing ring;
  // Init gives 517 slots whatever size is asked for, as the single-thread tests show.
  ring.Init(517);
  constexpr int kFlags = 50000;
  std::thread producer([&ring] {
    for (int i = 0; i < kFlags; ++i) {
      // Push returns nothing and drops a flag on a full ring, so the producer waits for room
      // first. With a single producer, that room cannot vanish before its Push.
      while (ring.Count() == ring.capacity) {
        std::this_thread::yield();
      }
      // Masking to 15 bits keeps each value within int16_t, so 32768 comes back as 0; the consumer
      // compares against the same mask.
      ring.Push(static_cast<int16_t>(i & 0x7fff));
    }
  });
  for (int i = 0; i < kFlags; ++i) {
    int16_t v = -1;
    while (!ring.Pop(v)) {
      std::this_thread::yield();
    }
    ASSERT_EQ(v, i & 0x7fff);
  }
  producer.join();
  EXPECT_EQ(ring.Count(), 0);
}

}  // namespace

// Cost of moving one sample through the DSP library's rings.
#include <benchmark/benchmark.h>

#include "ring_buffer.h"
#include "short_ring.h"

namespace {

constexpr int kBlock = 480;  // 10 ms at 48 kHz

void BM_RingBufferPushPop(benchmark::State& state) {
  // Capacity 4092 is above kBlock, so a whole block is pushed before any pop.
  CVXRingBuffer ring(4092);
  float x = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      ring.Push(static_cast<float>(i));
    }
    for (int i = 0; i < kBlock; ++i) {
      ring.Pop(x);
    }
    benchmark::DoNotOptimize(x);
  }
  // Counts samples moved, not pushes plus pops.
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RingBufferPushPop);

void BM_RingBufferDelayLine(benchmark::State& state) {
  CVXRingBuffer ring;
  ring.Resize(513, 64);
  float x = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      // Each pushed value depends on the last popped one, so every push and pop stays in a
      // dependent chain.
      ring.Push(x + 1.0f);
      ring.Pop(x);
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RingBufferDelayLine);

void BM_ShortRingPushPop(benchmark::State& state) {
  CVXShortRing ring;
  // 256 pushes fit before popping in a ring set up with 517.
  ring.Init(517);
  int16_t v = 0;
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      ring.Push(static_cast<int16_t>(i));
    }
    for (int i = 0; i < 256; ++i) {
      ring.Pop(v);
    }
    benchmark::DoNotOptimize(v);
  }
  // Items are the 256 samples moved per iteration.
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ShortRingPushPop);

}  // namespace

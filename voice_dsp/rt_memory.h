// Audio buffers of the DSP blocks: the audio engine's real-time heap first,
// the process heap when it refuses.
#pragma once

#include <atomic>

constexpr int kRtFallbackSlots = 20;

// Blocks that came from the process heap, so that each goes back to the heap
// it came from. Shared by every thread of the module.
extern std::atomic<void*> gRtFallbackBlocks[kRtFallbackSlots];

// A zero-filled block of `size` bytes, or null.
void* AllocRtMemory(int size);
// Null is ignored.
void FreeRtMemory(const void* block);

#include "rt_memory.h"

#include <cstddef>
#include <cstring>

#include "rt_platform.h"
#include "rt_sections.h"

std::atomic<void*> gRtFallbackBlocks[kRtFallbackSlots] = {};

namespace {

VX_RT_CODE bool HasFreeFallbackSlot() {
  for (auto& slot : gRtFallbackBlocks) {
    if (slot.load() == nullptr) {
      return true;
    }
  }
  return false;
}

// Swaps `from` for `to` in the first slot holding `from`: with `from` null it
// claims a free slot, with `to` null it clears the block's slot. False when
// no slot holds `from` (for a claim: another thread took the last free one).
VX_RT_CODE bool ReplaceInFallbackTable(void* from, void* to) {
  for (auto& slot : gRtFallbackBlocks) {
    void* expected = from;
    if (slot.compare_exchange_strong(expected, to)) {
      return true;
    }
  }
  return false;
}

}  // namespace

VX_RT_CODE void* AllocRtMemory(int size) {
  const size_t bytes = static_cast<size_t>(size);
  void* block = nullptr;
  if (vxrt::RtHeapAllocate(bytes, &block) && block != nullptr) {
    std::memset(block, 0, bytes);
    return block;
  }
  // A full table costs no process-heap request.
  if (!HasFreeFallbackSlot()) {
    return nullptr;
  }
  block = vxrt::GeneralAlloc(bytes);
  if (block == nullptr) {
    return nullptr;
  }
  if (!ReplaceInFallbackTable(nullptr, block)) {
    vxrt::GeneralFree(block);
    return nullptr;
  }
  return block;
}

VX_RT_CODE void FreeRtMemory(const void* block) {
  if (block == nullptr) {
    return;
  }
  void* owned = const_cast<void*>(block);
  if (ReplaceInFallbackTable(owned, nullptr)) {
    vxrt::GeneralFree(owned);
  } else {
    vxrt::RtHeapFree(owned);
  }
}

// Shared between the two implementations of the layer; not for callers.
#pragma once

#include <cstddef>

namespace vxrt::detail {

// The audio engine's own real-time heap, or null where the process lacks it.
struct NativeRtHeap {
  bool (*allocate)(size_t size, void** block);
  void (*release)(void* block);
};
const NativeRtHeap* FindNativeRtHeap();

// False when a test has used up the general heap's allowance.
bool TakeGeneralHeapGrant();

}  // namespace vxrt::detail

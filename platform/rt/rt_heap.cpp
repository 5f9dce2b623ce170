// Dispatch between the audio engine's real-time heap and the stand-in heap
// used where the engine is absent (Wine, POSIX, tests).
#include "rt_internal.h"
#include "rt_platform.h"
#include "rt_sections.h"

#include <atomic>
#include <cstdlib>

namespace vxrt {
namespace {

// Set by TestSetRtHeapRefusal. While it is true, every request to this layer's own heap fails with
// a null block.
std::atomic<bool> gOwnHeapRefuses{false};
// Incremented on each grant and decremented on each free, for TestRtHeapLiveBlocks.
std::atomic<int> gOwnHeapLive{0};
// -1 means no limit. Otherwise it holds the general-heap grants left; TestLimitGeneralHeap sets
// it.
std::atomic<int> gGeneralGrants{-1};

VX_RT_CODE bool OwnHeapAllocate(size_t size, void** block) {
  *block = nullptr;
  if (gOwnHeapRefuses.load()) {
    return false;
  }
  *block = std::calloc(size > 0 ? size : 1, 1);
  if (*block == nullptr) {
    return false;
  }
  gOwnHeapLive.fetch_add(1);
  return true;
}

VX_RT_CODE void OwnHeapFree(void* block) {
  if (block != nullptr) {
    gOwnHeapLive.fetch_sub(1);
    std::free(block);
  }
}

}  // namespace

VX_RT_CODE bool RtHeapAllocate(size_t size, void** block) {
  // The audio engine's heap serves the request whenever FindNativeRtHeap finds one; the POSIX
  // build never does.
  if (const detail::NativeRtHeap* native = detail::FindNativeRtHeap()) {
    return native->allocate(size, block);
  }
  return OwnHeapAllocate(size, block);
}

VX_RT_CODE void RtHeapFree(void* block) {
  if (block == nullptr) {
    return;
  }
  if (const detail::NativeRtHeap* native = detail::FindNativeRtHeap()) {
    native->release(block);
    return;
  }
  OwnHeapFree(block);
}

bool RtHeapIsNative() { return detail::FindNativeRtHeap() != nullptr; }

void TestSetRtHeapRefusal(bool refuse) { gOwnHeapRefuses.store(refuse); }

int TestRtHeapLiveBlocks() { return gOwnHeapLive.load(); }

void TestLimitGeneralHeap(int count) { gGeneralGrants.store(count < 0 ? -1 : count); }

namespace detail {

bool TakeGeneralHeapGrant() {
  int grants = gGeneralGrants.load();
  // With 2 grants, the first call takes 2 to 1 and the second takes 1 to 0, both succeeding; the
  // third sees 0 and fails. A failed weak exchange reloads `grants`, and a value reset to -1 ends
  // the loop with success.
  while (grants >= 0) {
    if (grants == 0) {
      return false;
    }
    if (gGeneralGrants.compare_exchange_weak(grants, grants - 1)) {
      return true;
    }
  }
  return true;
}

}  // namespace detail
}  // namespace vxrt

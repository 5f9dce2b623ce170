// Test support: makes real-time allocations fail for a scope, for the
// containers' behaviour without storage.
#pragma once

#include "rt_platform.h"

class AllocRefusal {
 public:
  // Every allocation fails.
  AllocRefusal() : AllocRefusal(true, 0) {}
  // The real-time heap refusing or serving, and the process heap granting
  // `generalGrants` more requests (-1: every one).
  AllocRefusal(bool rtHeapRefuses, int generalGrants) {
    vxrt::TestSetRtHeapRefusal(rtHeapRefuses);
    vxrt::TestLimitGeneralHeap(generalGrants);
  }
  ~AllocRefusal() {
    vxrt::TestSetRtHeapRefusal(false);
    vxrt::TestLimitGeneralHeap(-1);
  }
  AllocRefusal(const AllocRefusal&) = delete;
  AllocRefusal& operator=(const AllocRefusal&) = delete;

  // The audio engine's own heap cannot be made to refuse.
  static bool Possible() { return !vxrt::RtHeapIsNative(); }
};

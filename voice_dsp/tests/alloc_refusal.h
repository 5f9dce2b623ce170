// Test support: makes every real-time allocation fail for a scope, for the
// containers' behaviour without storage.
#pragma once

#include "rt_platform.h"

class AllocRefusal {
 public:
  AllocRefusal() {
    vxrt::TestSetRtHeapRefusal(true);
    vxrt::TestLimitGeneralHeap(0);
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

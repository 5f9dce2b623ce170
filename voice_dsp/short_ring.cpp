#include "short_ring.h"

#include "rt_memory.h"

namespace {

constexpr int kShortRingEntries = 517;

}  // namespace

CVXShortRing::CVXShortRing() = default;

CVXShortRing::~CVXShortRing() { FreeRtMemory(base); }

void CVXShortRing::Init(int /*requested*/) {
  FreeRtMemory(base);
  // Without storage the ring has no entries: every flag is dropped.
  Attach(static_cast<int16_t*>(AllocRtMemory(kShortRingEntries * static_cast<int>(sizeof(int16_t)))),
         kShortRingEntries);
}

// Ring of 16-bit flags for one producer and one consumer thread, with
// CVXSpscRing's discipline; a flag meeting a full ring is dropped.
#pragma once

#include <cstdint>

#include "spsc_ring.h"

class CVXShortRing : public CVXSpscRing<int16_t> {
 public:
  CVXShortRing();
  virtual ~CVXShortRing();

  CVXShortRing(const CVXShortRing&) = delete;
  CVXShortRing& operator=(const CVXShortRing&) = delete;

  // Always 517 entries, whatever is asked; the ring starts empty.
  void Init(int requested);
};

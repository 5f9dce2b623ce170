// Fixed-size float ring for one producer and one consumer thread; also the
// delay lines and carry-over buffers of single-thread users.
#pragma once

#include <cstdint>

#include "spsc_ring.h"

// Push, Pop, Skip, Count, Save and Restore as CVXSpscRing gives them; a
// consumer on another thread that takes at most Count() samples never meets
// an empty ring.
class CVXRingBuffer : public CVXSpscRing<float> {
 public:
  // No slots until the owner calls Resize.
  CVXRingBuffer();
  // n + 4 slots, empty.
  explicit CVXRingBuffer(int n);
  virtual ~CVXRingBuffer();

  CVXRingBuffer(const CVXRingBuffer&) = delete;
  CVXRingBuffer& operator=(const CVXRingBuffer&) = delete;

  // n + delay + 4 new slots holding `delay` zeros; what the ring held is gone.
  // Never while another thread uses the ring.
  void Resize(int n, int delay);
  // Empties the ring and puts `delay` zeros in.
  void Reset();

  int32_t delay = 0;

 private:
  void Allocate(int slots);
};

// Residual-echo gains of the subband echo canceller: one gain per band,
// drawn toward the band filters' targets only while most bands report no
// double talk, and relaxed toward 1 otherwise.
#pragma once

#include <cstdint>

#include "ring_buffer.h"
#include "short_ring.h"

class CVXEchoPostFilter {
 public:
  // The ring arrays (M entries each) belong to the core.
  CVXEchoPostFilter(int bands, CVXShortRing** flagRings, CVXRingBuffer** targetRings, CVXRingBuffer** inRings,
                    CVXRingBuffer** outRings);
  virtual ~CVXEchoPostFilter();

  CVXEchoPostFilter(const CVXEchoPostFilter&) = delete;
  CVXEchoPostFilter& operator=(const CVXEchoPostFilter&) = delete;

  // Every band sample for which all flag rings hold a flag.
  void Process();

  int32_t enabled = 1;
  int32_t bands = 0;
  float* gains = nullptr;
  CVXShortRing** flagRings = nullptr;
  CVXRingBuffer** targetRings = nullptr;
  CVXRingBuffer** inRings = nullptr;
  CVXRingBuffer** outRings = nullptr;

 private:
  // Takes one flag from every band; false when a ring ran dry. *quiet counts
  // the bands 2 to 15 without double talk.
  bool TakeFlags(int* quiet);
  // Hops for which every flag, target and band ring holds an entry.
  int HeldHops() const;
  // n of those hops; *target and *v end as the hop-by-hop loop leaves them.
  void Run(int n, float* target, float* v);
};

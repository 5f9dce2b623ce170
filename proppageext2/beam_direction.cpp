/*
 * A fixed table of 25 beam directions, symmetric about 0 and indexed by slider position, with
 * lookups from angle to index and from index to angle, both clamped to the table.
 */
#include "beam_direction.h"

#include <algorithm>
#include <cstdlib>

const int32_t g_beamAngles[kBeamIndexCount] = {-72, -61, -52, -45, -39, -34, -28, -23, -18, -14, -9, -4, 0,
                                               4,   9,   14,  18,  23,  28,  34,  39,  45,  52,  61,  72};

int FindNearestBeamIndex(int angle) {
  // Starting at 100 admits only distances up to 99. The strict `<` keeps the first entry on a tie:
  // angle 2 is 2 away from both 0 (index 12) and 4 (index 13), and gives 12.
  int64_t best = 100;
  int index = -1;
  for (int i = 0; i < kBeamIndexCount; ++i) {
    // The widening keeps the difference from overflowing for angles near INT_MIN or INT_MAX.
    int64_t d = std::llabs(int64_t{g_beamAngles[i]} - angle);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

int BeamIndexForAngle(int angle, int fallback) {
  int index = FindNearestBeamIndex(angle);
  // Angle 200 is 128 from its nearest entry (72), so this returns the fallback, clamped to 0..24.
  return index >= 0 ? index : std::clamp(fallback, 0, kBeamIndexMax);
}

int32_t BeamAngleAt(int index) { return g_beamAngles[std::clamp(index, 0, kBeamIndexMax)]; }

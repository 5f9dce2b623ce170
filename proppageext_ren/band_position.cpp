/*
 * Maps equalizer gains in dB to slider positions and back, at half a dB per step.
 */
#include "band_position.h"

#include <cmath>

int BandPosition(float gainDb) {
  if (std::isnan(gainDb)) return kBandPositionMax / 2;
  double p = std::trunc(24.0 - 2.0 * static_cast<double>(gainDb));
  if (p < 0.0) return 0;
  if (p > kBandPositionMax) return kBandPositionMax;
  return static_cast<int>(p);
}

// Reverses BandPosition for whole positions: position 30 gives (24 - 30) x 0.5 = -3 dB.
float BandGain(int position) { return static_cast<float>(24 - position) * 0.5f; }

// The equalizer's bands as the tests measure them: the magnitude of a band's
// transfer function from its own single-precision coefficients.
#pragma once

#include <cmath>
#include <complex>

#include "peaking_band.h"

namespace vxtest {

inline double BandMagnitude(const CVXPeakingBand& band, double frequency) {
  const double w = 2.0 * 3.14159265358979323846 * frequency / band.sampleRate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(band.b0) + double(band.b1) * z1 + double(band.b2) * z2;
  const std::complex<double> den = 1.0 + double(band.a1) * z1 + double(band.a2) * z2;
  return std::abs(num / den);
}

inline double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace vxtest

/*
 * Supplies a direct double-precision DFT and a seeded splitter of a total length into chunk
 * lengths; both give the same output for the same input.
 */
#include "test_signals.h"

#include <algorithm>
#include <numbers>

#include "signals.h"

namespace vxtest {

std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, bool forward) {
  const size_t n = x.size();
  const double sign = forward ? -1.0 : 1.0;
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0.0;
    for (size_t j = 0; j < n; ++j) {
      // k * j reduced mod n keeps the angle exact for large sizes.
      const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
      acc += x[j] * std::polar(1.0, angle);
    }
    // Only the inverse divides by n, so Dft(Dft(x, true), false) gives x back up to rounding.
    out[k] = forward ? acc : acc / static_cast<double>(n);
  }
  return out;
}

std::vector<int> RandomSplit(int total, int maxChunk, int lastMin, uint32_t seed) {
  // Uses the scene library's Xorshift, so one seed always gives one split.
  vxscene::Xorshift rng(seed);
  std::vector<int> chunks;
  int left = total;
  while (left > 0) {
    if (left <= lastMin) {
      chunks.push_back(left);
      break;
    }
    // The cap left - lastMin keeps at least lastMin samples in reserve. When total exceeds
    // lastMin, the last chunk therefore comes out as exactly lastMin.
    const int chunk = std::min(left - lastMin, 1 + static_cast<int>(rng.Next() % static_cast<uint32_t>(maxChunk)));
    chunks.push_back(chunk);
    left -= chunk;
  }
  return chunks;
}

}  // namespace vxtest

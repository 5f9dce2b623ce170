// Test-only signals: a reference DFT to judge the transforms by, and random
// block splits to feed the blocks in.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vxtest {

// Reference DFT in double precision: e^-i unscaled when forward, e^+i scaled
// by 1/N otherwise.
std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, bool forward);

// Splits `total` into chunk lengths in [1, maxChunk] from a fixed seed; the
// last chunk is at least `lastMin` long (or the whole rest).
std::vector<int> RandomSplit(int total, int maxChunk, int lastMin, uint32_t seed);

}  // namespace vxtest

// Pins of a block's exact output: a hash of the bits of every sample it gave
// on fixed input. A change meant only to be faster must leave each pin as it
// is. The math libraries of the three builds round some functions apart, so
// each build keeps its own value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vxtest {

// FNV-1a over the samples' bit patterns: -0 and +0, or two NaNs, differ.
class OutputHash {
 public:
  void Add(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &x[i], sizeof bits);
      for (int b = 0; b < 4; ++b) {
        value = (value ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
      }
    }
  }
  void Add(const std::vector<float>& x) { Add(x.data(), x.size()); }
  uint64_t Value() const { return value; }

 private:
  uint64_t value = 14695981039346656037ull;
};

struct OutputPin {
  uint64_t native;
  uint64_t win64;
  uint64_t win32;

  uint64_t ForThisBuild() const {
#if defined(_WIN64)
    return win64;
#elif defined(_WIN32)
    return win32;
#else
    return native;
#endif
  }
};

}  // namespace vxtest

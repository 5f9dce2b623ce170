// Runs a mono stream through any per-channel block with the suppressors'
// Process(in, count, out, capacity) form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vxtest {

// x in blocks of `block` samples, with room for as many each call; returns
// everything written.
template <typename Block>
std::vector<float> StreamBlocks(Block& s, std::vector<float> x, int block) {
  std::vector<float> out;
  std::vector<float> room(static_cast<size_t>(block));
  for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min(x.size() - at, static_cast<size_t>(block)));
    const int written = s.Process(x.data() + at, n, room.data(), n);
    out.insert(out.end(), room.begin(), room.begin() + written);
  }
  return out;
}

}  // namespace vxtest

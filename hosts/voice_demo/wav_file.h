// 16-bit PCM WAV files of the demo's scenes.
#pragma once

#include <string>
#include <vector>

namespace vxdemo {

// Interleaved samples in 16-bit scale, rounded and clipped to 16 bits. False
// when the file cannot be written whole.
bool WriteWav16(const std::string& path, const std::vector<float>& samples, int rate, int channels);

}  // namespace vxdemo

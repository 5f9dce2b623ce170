/*
 * Writes interleaved float samples as a 16-bit PCM WAV file. The 44-byte header and all the data
 * are built in memory first, then written in one call.
 */
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vxdemo {

namespace {

// RIFF fields are little-endian whatever the machine.
void Put16(std::vector<uint8_t>& to, uint32_t v) {
  to.push_back(static_cast<uint8_t>(v));
  to.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& to, uint32_t v) {
  Put16(to, v & 0xFFFFu);
  Put16(to, v >> 16);
}

void PutTag(std::vector<uint8_t>& to, const char* tag) { to.insert(to.end(), tag, tag + 4); }

}  // namespace

bool WriteWav16(const std::string& path, const std::vector<float>& samples, int rate, int channels) {
  constexpr uint32_t kHeaderBytes = 44;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
  std::vector<uint8_t> file;
  file.reserve(kHeaderBytes + dataBytes);
  PutTag(file, "RIFF");
  // The RIFF size counts everything after its own 8 bytes: 100 stereo frames make 400 data bytes,
  // giving 436 here.
  Put32(file, kHeaderBytes - 8 + dataBytes);
  PutTag(file, "WAVE");
  PutTag(file, "fmt ");
  Put32(file, 16);
  Put16(file, 1);  // PCM
  Put16(file, static_cast<uint32_t>(channels));
  Put32(file, static_cast<uint32_t>(rate));
  // Bytes per second: 48000 Hz stereo gives 192000.
  Put32(file, static_cast<uint32_t>(rate) * blockAlign);
  Put16(file, blockAlign);
  Put16(file, 16);
  PutTag(file, "data");
  Put32(file, dataBytes);
  for (float x : samples) {
    // NaN becomes 0, and other samples are clipped before rounding. The mask keeps the
    // two's-complement pattern, so -1 is written as 0xFFFF.
    const long v = std::isnan(x) ? 0 : std::lround(std::clamp(x, -32768.0f, 32767.0f));
    Put16(file, static_cast<uint32_t>(v) & 0xFFFFu);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose can fail while flushing, so its result counts as well.
  return std::fclose(f) == 0 && written;
}

}  // namespace vxdemo

/*
 * Writes and reads RIFF WAVE files in 16-bit PCM or 32-bit float, with samples kept in 16-bit
 * scale in memory either way. WriteWav builds the whole file in a byte vector and writes it in one
 * go. ReadWav reads the whole file and walks its chunks, refusing any unsupported fmt chunk. It
 * decodes the first data chunk that comes after a fmt chunk, keeping whole frames only. Float
 * files store each sample divided by 32768.
 */
#include "wav_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vxscene {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr float kFullScale = 32768.0f;
// Enough for hours of audio, and keeps a malformed size from asking for more.
constexpr uint32_t kLargestData = 1u << 30;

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

uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return bytes;
  }
  uint8_t chunk[4096];
  size_t n = 0;
  // Stops once more than kLargestData bytes are held, so a file is read at most one 4096-byte
  // chunk past that bound.
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= kLargestData) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(f);
  return bytes;
}

struct Format {
  uint32_t tag = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
};

// Accepts only 16-bit PCM or 32-bit float, 1 to 64 channels and a rate from 1 to 1000000.
bool Supported(const Format& f) {
  return f.channels >= 1 && f.channels <= 64 && f.rate >= 1 && f.rate <= 1000000 &&
         ((f.tag == kFormatPcm && f.bits == 16) || (f.tag == kFormatFloat && f.bits == 32));
}

void Decode(const uint8_t* data, uint32_t bytes, const Format& f, std::vector<float>& out) {
  const uint32_t width = f.bits / 8;
  const uint32_t frame = width * f.channels;
  // Rounds down to whole frames. For example, 10 bytes of 16-bit stereo, at 4 bytes a frame, give
  // 2 frames and so 4 samples.
  const uint32_t count = bytes / frame * f.channels;
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + static_cast<size_t>(i) * width;
    if (f.tag == kFormatPcm) {
      out[i] = static_cast<float>(static_cast<int16_t>(Get16(p)));
    } else {
      // Float samples go back to 16-bit scale, so a stored 0.5 reads as 16384.
      out[i] = std::bit_cast<float>(Get32(p)) * kFullScale;
    }
  }
}

}  // namespace

bool WriteWav(const std::string& path, const std::vector<float>& samples, int rate, int channels,
              WavSamples format) {
  const bool pcm = format == WavSamples::Pcm16;
  const uint32_t width = pcm ? 2 : 4;
  // Float files carry the extension size and a fact chunk, as readers expect
  // of every format but PCM.
  const uint32_t fmtBytes = pcm ? 16 : 18;
  const uint32_t factBytes = pcm ? 0 : 12;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size()) * width;
  const uint32_t blockAlign = static_cast<uint32_t>(channels) * width;
  std::vector<uint8_t> file;
  file.reserve(28 + fmtBytes + factBytes + dataBytes);
  PutTag(file, "RIFF");
  // The RIFF size leaves out "RIFF" and the size field itself. 20 covers "WAVE" and the 8-byte
  // headers of fmt and data, to which the bodies are added. For 6 PCM samples that is 20 + 16 + 12
  // = 48.
  Put32(file, 20 + fmtBytes + factBytes + dataBytes);
  PutTag(file, "WAVE");
  PutTag(file, "fmt ");
  Put32(file, fmtBytes);
  Put16(file, pcm ? kFormatPcm : kFormatFloat);
  Put16(file, static_cast<uint32_t>(channels));
  Put32(file, static_cast<uint32_t>(rate));
  Put32(file, static_cast<uint32_t>(rate) * blockAlign);
  Put16(file, blockAlign);
  Put16(file, width * 8);
  if (!pcm) {
    // An extension size of 0 completes the 18-byte fmt body.
    Put16(file, 0);
    PutTag(file, "fact");
    Put32(file, 4);
    // The fact chunk holds the frame count: samples divided by channels.
    Put32(file, static_cast<uint32_t>(samples.size() / static_cast<size_t>(channels)));
  }
  PutTag(file, "data");
  Put32(file, dataBytes);
  for (float x : samples) {
    if (pcm) {
      // Clamping before rounding keeps the value within int16, and NaN is written as 0. lround
      // rounds halves away from zero.
      const long v = std::isnan(x) ? 0 : std::lround(std::clamp(x, -32768.0f, 32767.0f));
      Put16(file, static_cast<uint32_t>(v) & 0xFFFFu);
    } else {
      Put32(file, std::bit_cast<uint32_t>(x / kFullScale));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && written;
}

bool ReadWav(const std::string& path, WavAudio& audio) {
  audio = WavAudio{};
  const std::vector<uint8_t> bytes = ReadAll(path);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  Format format;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t size = Get32(chunk + 4);
    // Written as a subtraction so that a huge size cannot wrap around; the loop condition already
    // guarantees at + 8 <= bytes.size().
    if (size > bytes.size() - at - 8) {
      return false;
    }
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) {
        return false;
      }
      // The tag is read at offset 0, channels at 2, rate at 4 and bits per sample at 14. The byte
      // rate and block align in between are not checked.
      format = Format{Get16(body), Get16(body + 2), Get32(body + 4), Get16(body + 14)};
      // The extensible form names its sample format in the first two bytes
      // of its sub-format identifier.
      if (format.tag == kFormatExtensible) {
        if (size < 40) {
          return false;
        }
        // Offset 24 of the 40-byte extensible body is where the sub-format identifier begins.
        format.tag = Get16(body + 24);
      }
      haveFormat = Supported(format);
      if (!haveFormat) {
        return false;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        return false;
      }
      // `size` was already bounded by the file length, and Decode keeps whole frames only.
      Decode(body, size, format, audio.samples);
      audio.rate = static_cast<int>(format.rate);
      audio.channels = static_cast<int>(format.channels);
      return true;
    }
    // Chunks are padded to an even length.
    at += 8 + static_cast<size_t>(size) + (size & 1u);
  }
  // The chunks ran out before a data chunk was found.
  return false;
}

}  // namespace vxscene

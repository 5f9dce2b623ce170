// WAV files of interleaved audio in 16-bit scale, as 16-bit PCM or 32-bit
// float (where full scale is 1.0).
#pragma once

#include <string>
#include <vector>

namespace vxscene {

enum class WavSamples { Pcm16, Float32 };

struct WavAudio {
  int rate = 0;
  int channels = 0;
  // Interleaved, 16-bit scale whatever the file held.
  std::vector<float> samples;
};

// PCM samples are rounded and clipped to 16 bits. False when the file cannot
// be written whole.
bool WriteWav(const std::string& path, const std::vector<float>& samples, int rate, int channels,
              WavSamples format = WavSamples::Pcm16);

// Reads 16-bit PCM or 32-bit float files; false (and `audio` left empty) for
// any other format or a file that is cut short or malformed.
bool ReadWav(const std::string& path, WavAudio& audio);

}  // namespace vxscene

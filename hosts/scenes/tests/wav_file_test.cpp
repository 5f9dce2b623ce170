// WAV files as the scenes write and read them: the header fields, rounding
// and clipping, both sample formats back again, and files that are not
// what they claim.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "signals.h"
#include "wav_file.h"

namespace {

// A file that cannot be opened gives an empty vector, so the size assertions that follow fail
// instead of reading past the end.
std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    return bytes;
  }
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  std::fclose(f);
  return bytes;
}

// Builds the value from the highest byte down. For example, the bytes 0x80, 0xBB, 0, 0 give 48000.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | b[at + static_cast<size_t>(i)];
  }
  return v;
}

TEST(WavFileTest, PcmFilesHoldTheHeaderAndRoundedClippedSamples) {
  const char* path = "wav_file_test.wav";
  const std::vector<float> stereo = {0.4f, -0.6f, 40000.0f, -40000.0f, 1234.5f, NAN};
  ASSERT_TRUE(vxscene::WriteWav(path, stereo, 48000, 2));
  const std::vector<uint8_t> b = ReadAll(path);
  std::remove(path);
  // A 44-byte PCM header plus six 16-bit samples.
  ASSERT_EQ(b.size(), 44u + 12u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus 12 data bytes.
  EXPECT_EQ(Le(b, 4, 4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(b, 16, 4), 16u);
  EXPECT_EQ(Le(b, 20, 2), 1u);
  EXPECT_EQ(Le(b, 22, 2), 2u);
  EXPECT_EQ(Le(b, 24, 4), 48000u);
  // The byte rate is the rate times the block align: 2 channels of 2 bytes each.
  EXPECT_EQ(Le(b, 28, 4), 48000u * 4);
  EXPECT_EQ(Le(b, 32, 2), 4u);
  EXPECT_EQ(Le(b, 34, 2), 16u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(Le(b, 40, 4), 12u);
  // 0.4 rounds to 0 and -0.6 to -1. The values ±40000 clip to the 16-bit limits, 1234.5 rounds
  // half away from zero to 1235, and NaN is written as 0.
  const int16_t expected[] = {0, -1, 32767, -32768, 1235, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<int16_t>(Le(b, 44 + 2 * static_cast<size_t>(i), 2)), expected[i]) << i;
  }
}

TEST(WavFileTest, AFolderThatCannotHoldTheFileIsReported) {
  EXPECT_FALSE(vxscene::WriteWav("no-such-folder/x.wav", {0.0f}, 8000, 1));
  vxscene::WavAudio audio;
  EXPECT_FALSE(vxscene::ReadWav("no-such-folder/x.wav", audio));
}

void WriteBytes(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(WavFileTest, BothFormatsReadBackAsWritten) {
  const char* path = "wav_file_test_round.wav";
  const std::vector<float> x = vxscene::Noise(3 * 101, 30000.0, 7);
  struct Case {
    vxscene::WavSamples format;
    double tolerance;
  };
  // PCM rounds to whole samples, so it can be off by up to half a sample. Float stores x / 32768
  // and multiplies back by the same power of two, which loses nothing, so its tolerance is zero.
  for (const Case& c : {Case{vxscene::WavSamples::Pcm16, 0.5}, Case{vxscene::WavSamples::Float32, 0.0}}) {
    ASSERT_TRUE(vxscene::WriteWav(path, x, 44100, 3, c.format));
    vxscene::WavAudio audio;
    ASSERT_TRUE(vxscene::ReadWav(path, audio));
    EXPECT_EQ(audio.rate, 44100);
    EXPECT_EQ(audio.channels, 3);
    ASSERT_EQ(audio.samples.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_NEAR(audio.samples[i], x[i], c.tolerance) << i;
    }
  }
  std::remove(path);
}

TEST(WavFileTest, FloatFilesHoldFullScaleAsOne) {
  const char* path = "wav_file_test_float.wav";
  ASSERT_TRUE(vxscene::WriteWav(path, {16384.0f, -32768.0f}, 8000, 1, vxscene::WavSamples::Float32));
  const std::vector<uint8_t> b = ReadAll(path);
  std::remove(path);
  // A 58-byte header (an 18-byte fmt body and a 12-byte fact chunk) plus two 4-byte samples.
  ASSERT_EQ(b.size(), 58u + 8u);
  EXPECT_EQ(Le(b, 16, 4), 18u);
  EXPECT_EQ(Le(b, 20, 2), 3u);
  EXPECT_EQ(Le(b, 34, 2), 32u);
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
  // The fact chunk holds the frame count: 2 mono frames.
  EXPECT_EQ(Le(b, 46, 4), 2u);
  EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
  // 16384 / 32768 is 0.5 and -32768 / 32768 is -1.
  EXPECT_EQ(Le(b, 58, 4), 0x3F000000u);  // 0.5f
  EXPECT_EQ(Le(b, 62, 4), 0xBF800000u);  // -1.0f
}

TEST(WavFileTest, OddChunksAreSkippedWithTheirPadding) {
  const char* path = "wav_file_test_chunks.wav";
  ASSERT_TRUE(vxscene::WriteWav(path, {100.0f, -200.0f}, 16000, 1));
  std::vector<uint8_t> b = ReadAll(path);
  // A 3-byte chunk and its pad byte before "data".
  const std::vector<uint8_t> extra = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  // Inserted at byte 36, after the fmt chunk and before data. The pad byte keeps the chunk walk on
  // even boundaries.
  b.insert(b.begin() + 36, extra.begin(), extra.end());
  WriteBytes(path, b);
  vxscene::WavAudio audio;
  ASSERT_TRUE(vxscene::ReadWav(path, audio));
  std::remove(path);
  EXPECT_EQ(audio.samples, (std::vector<float>{100.0f, -200.0f}));
}

TEST(WavFileTest, FilesThatAreNotWhatTheyClaimAreRefused) {
  const char* path = "wav_file_test_bad.wav";
  ASSERT_TRUE(vxscene::WriteWav(path, {1.0f, 2.0f, 3.0f, 4.0f}, 16000, 2));
  const std::vector<uint8_t> good = ReadAll(path);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each case changes one byte of the 56-byte stereo PCM file. Byte 34 sets the bits per sample,
  // 20 the format tag and 22 the channel count. Bytes 41 and 17 raise the data and fmt sizes past
  // what the file holds.
  const Case cases[] = {
      {"not RIFF", 0, 'X'},          {"not WAVE", 8, 'X'},      {"8-bit PCM", 34, 8},
      {"a-law", 20, 6},              {"no channels", 22, 0},    {"data longer than the file", 41, 1},
      {"fmt longer than the file", 17, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    b[c.at] = c.value;
    WriteBytes(path, b);
    vxscene::WavAudio audio;
    EXPECT_FALSE(vxscene::ReadWav(path, audio)) << c.what;
    EXPECT_TRUE(audio.samples.empty()) << c.what;
  }
  // Cut short inside the header.
  WriteBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + 40));
  vxscene::WavAudio audio;
  EXPECT_FALSE(vxscene::ReadWav(path, audio));
  std::remove(path);
}

// Seeded random damage to a valid file: the reader either refuses it or
// returns whole frames of what the header says, never reads outside it.
TEST(WavFileTest, RandomlyDamagedFilesAreReadSafely) {
  const char* path = "wav_file_test_random.wav";
  ASSERT_TRUE(vxscene::WriteWav(path, vxscene::Noise(64, 1000.0, 3), 48000, 2, vxscene::WavSamples::Float32));
  const std::vector<uint8_t> good = ReadAll(path);
  vxscene::Xorshift rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> b = good;
    // One to four random bytes among the first 64, which cover the 58-byte header and the start of
    // the samples.
    for (int k = 1 + static_cast<int>(rng.Next() % 4); k > 0; --k) {
      b[rng.Next() % 64] = static_cast<uint8_t>(rng.Next());
    }
    // Up to 31 bytes are then cut from the end.
    b.erase(b.end() - static_cast<std::ptrdiff_t>(rng.Next() % 32), b.end());
    WriteBytes(path, b);
    vxscene::WavAudio audio;
    if (vxscene::ReadWav(path, audio)) {
      ASSERT_GE(audio.channels, 1) << trial;
      EXPECT_EQ(audio.samples.size() % static_cast<size_t>(audio.channels), 0u) << trial;
      // Each returned sample came from at least two file bytes, since 16 bits is the narrowest
      // width read. So the sample count can be at most half the file's size.
      EXPECT_LE(audio.samples.size() * 2, b.size()) << trial;
    }
  }
  std::remove(path);
}

}  // namespace

/*
 * Checks the PNG encoder against an independent reading of its output: a chunk walker that
 * verifies the signature, each chunk's CRC and the IHDR fields, and stb_image decoding the pixels
 * back. The tests round-trip random images, require a flat, dialog-like picture to compress well,
 * expect short pixel buffers and empty or oversized dimensions to be refused, and compare a
 * written file with EncodePng's own bytes.
 */
#include "png_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace {

uint32_t Big32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The standard CRC-32 of PNG and zlib, computed bit by bit with the reflected polynomial, starting
// from all ones and inverted at the end.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// The chunk types in file order, or "" when the signature or a CRC is wrong
// or the header does not describe 8-bit RGB of the given size.
std::string CheckedChunks(const std::vector<uint8_t>& png, uint32_t w, uint32_t h) {
  if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return "";
  std::string types;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t len = Big32(&png[at]);
    // The bound is checked by subtraction, so a huge length cannot wrap the sum past the buffer's
    // end.
    if (len > png.size() - at - 12) return "";
    const uint8_t* type = &png[at + 4];
    // The CRC covers the type and the data, not the length field.
    if (Crc32(type, len + 4) != Big32(type + 4 + len)) return "";
    // IHDR data holds width and height, then bit depth at offset 8 and colour type at 9; the
    // values 8 and 2 mean 8-bit truecolour RGB.
    if (!std::memcmp(type, "IHDR", 4) &&
        (len != 13 || Big32(type + 4) != w || Big32(type + 8) != h || type[12] != 8 || type[13] != 2))
      return "";
    types.append(reinterpret_cast<const char*>(type), 4).push_back(' ');
    at += 12 + len;
  }
  // Leftover bytes too short to form a chunk make the file invalid.
  return at == png.size() ? types : "";
}

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& png, int* w, int* h) {
  int channels = 0;
  // Asking for 3 components makes stb_image return RGB whatever the file holds.
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), w, h, &channels, 3);
  if (!pixels) return {};
  std::vector<uint8_t> rgb(pixels, pixels + size_t(*w) * size_t(*h) * 3);
  stbi_image_free(pixels);
  return rgb;
}

TEST(PngWriter, RoundTripsEveryPixel) {
  for (uint32_t w : {1u, 3u, 200u}) {
    // Sizes are 1x2, 3x2 and 200x150; seeding the RNG with the width gives every run the same
    // pixels.
    const uint32_t h = w == 200 ? 150 : 2;
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    std::mt19937 rng(w);
    for (auto& b : rgb) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> png = EncodePng(w, h, rgb);
    EXPECT_EQ(CheckedChunks(png, w, h), "IHDR IDAT IEND ") << w;
    int dw = 0, dh = 0;
    EXPECT_EQ(Decoded(png, &dw, &dh), rgb) << w;
    EXPECT_EQ(dw, int(w));
    EXPECT_EQ(dh, int(h));
  }
}

TEST(PngWriter, ScreenshotIsCompressed) {
  // A dialog-like picture: a flat face with a few dark lines and a text-like band.
  const uint32_t w = 640, h = 480;
  std::vector<uint8_t> rgb(size_t{w} * h * 3, 0xF0);
  for (uint32_t y = 40; y < h; y += 60)
    for (uint32_t x = 20; x < w - 20; ++x) std::memset(&rgb[(size_t{y} * w + x) * 3], 0x40, 3);
  for (uint32_t x = 30; x < 400; ++x)
    if (x % 7 < 3) std::memset(&rgb[(size_t{100} * w + x) * 3], 0x00, 3);
  const std::vector<uint8_t> png = EncodePng(w, h, rgb);
  // The raw size here is 640 x 480 x 3 = 921600 bytes, so the file must stay under 46080.
  EXPECT_LT(png.size(), rgb.size() / 20);
  int dw = 0, dh = 0;
  EXPECT_EQ(Decoded(png, &dw, &dh), rgb);
}

TEST(PngWriter, RefusesPixelsShortOfTheSizeAndEmptySizes) {
  // 35 bytes: one short of 4x3 RGB (36), but more than 4x2 needs (24).
  const std::vector<uint8_t> rgb(4 * 3 * 3 - 1, 1);
  EXPECT_TRUE(EncodePng(4, 3, rgb).empty());
  EXPECT_FALSE(EncodePng(4, 2, rgb).empty());
  EXPECT_TRUE(EncodePng(0, 3, rgb).empty());
  EXPECT_TRUE(EncodePng(4, 0, rgb).empty());
  EXPECT_TRUE(EncodePng(0x7FFFFFFF, 0x7FFFFFFF, rgb).empty());
  EXPECT_FALSE(WritePngFile("png_writer_short.png", 4, 3, rgb));
  EXPECT_EQ(std::fopen("png_writer_short.png", "rb"), nullptr);
}

TEST(PngWriter, FileHoldsTheEncodedImage) {
  const std::vector<uint8_t> rgb(5 * 4 * 3, 0x5A);
  const char* path = "png_writer_test.png";
  std::remove(path);
  ASSERT_TRUE(WritePngFile(path, 5, 4, rgb));
  FILE* f = std::fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> stored(4096);
  stored.resize(std::fread(stored.data(), 1, stored.size(), f));
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(stored, EncodePng(5, 4, rgb));
}

}  // namespace

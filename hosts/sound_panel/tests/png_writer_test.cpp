#include "png_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

uint32_t Big32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Walks the chunks, checking each CRC, and inflates the stored blocks.
bool Decode(const std::vector<uint8_t>& png, uint32_t* w, uint32_t* h, std::vector<uint8_t>* raw) {
  if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  std::vector<uint8_t> z;
  size_t at = 8;
  bool ended = false;
  while (at + 12 <= png.size()) {
    uint32_t len = Big32(&png[at]);
    const uint8_t* type = &png[at + 4];
    if (Crc32(type, len + 4) != Big32(&png[at + 8 + len])) return false;
    if (!std::memcmp(type, "IHDR", 4)) {
      *w = Big32(type + 4);
      *h = Big32(type + 8);
    } else if (!std::memcmp(type, "IDAT", 4)) {
      z.insert(z.end(), type + 4, type + 4 + len);
    } else if (!std::memcmp(type, "IEND", 4)) {
      ended = true;
    }
    at += 12 + len;
  }
  if (!ended || z.size() < 6 || ((z[0] << 8) | z[1]) % 31 != 0) return false;
  size_t p = 2;
  for (;;) {
    uint8_t final = z[p];
    uint16_t n = static_cast<uint16_t>(z[p + 1] | (z[p + 2] << 8));
    uint16_t nn = static_cast<uint16_t>(z[p + 3] | (z[p + 4] << 8));
    if ((final & 6) != 0 || static_cast<uint16_t>(~n) != nn) return false;
    raw->insert(raw->end(), z.begin() + p + 5, z.begin() + p + 5 + n);
    p += 5 + n;
    if (final & 1) break;
  }
  return Big32(&z[p]) == Adler32(raw->data(), raw->size());
}

}  // namespace

TEST(PngWriter, KnownChecksums) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
  const char* wiki = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>(wiki), 9), 0x11E60398u);
  EXPECT_EQ(Adler32(nullptr, 0), 1u);
  // Split runs chain like one.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(digits + 4), 5, Crc32(reinterpret_cast<const uint8_t*>(digits), 4)),
            0xCBF43926u);
}

TEST(PngWriter, RoundTripAcrossSeveralStoredBlocks) {
  for (uint32_t w : {1u, 3u, 200u}) {
    const uint32_t h = w == 200 ? 150 : 2;  // 200 x 150: 90150 bytes, two blocks
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    std::mt19937 rng(w);
    for (auto& b : rgb) b = static_cast<uint8_t>(rng());
    uint32_t dw = 0, dh = 0;
    std::vector<uint8_t> raw;
    ASSERT_TRUE(Decode(EncodePng(w, h, rgb), &dw, &dh, &raw)) << w;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    ASSERT_EQ(raw.size(), (size_t{w} * 3 + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
      EXPECT_EQ(raw[y * (w * 3 + 1)], 0);
      EXPECT_EQ(0, std::memcmp(&raw[y * (w * 3 + 1) + 1], &rgb[y * w * 3], w * 3)) << y;
    }
  }
}

TEST(PngWriter, ExactBlockBoundary) {
  // 1 + 3 x 21845 = 65536 raw bytes: one byte over a full block.
  const uint32_t w = 21845, h = 1;
  std::vector<uint8_t> rgb(size_t{w} * 3, 7);
  uint32_t dw, dh;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(Decode(EncodePng(w, h, rgb), &dw, &dh, &raw));
  EXPECT_EQ(raw.size(), 65536u);
}

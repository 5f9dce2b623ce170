/*
 * These tests check the far-end pipe's wire rules. They cover the 12-byte header's layout and
 * decoding, the split between a header the server accepts and a format it can use, which block
 * sizes are valid, and how many bytes a reply carries.
 */
#include "far_end_pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

TEST(FarEndHeader, WireLayoutIsThreeLittleEndianWords) {
  const FarEndPipeHeader h = MakeFarEndHeader(48000);
  uint8_t wire[kFarEndHeaderBytes];
  std::memcpy(wire, &h, sizeof h);
  // These are the bytes of MakeFarEndHeader(48000) as it lies in memory, so any change to the
  // struct's fields or their order breaks this match.
  const uint8_t expected[12] = {0xC3, 0x30, 0x0C, 0xC3, 0x80, 0xBB, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(wire, expected, sizeof expected));
}

TEST(FarEndHeader, OnlyTwelveBytesDecode) {
  const FarEndPipeHeader h = MakeFarEndHeader(44100);
  uint8_t wire[16] = {};
  std::memcpy(wire, &h, sizeof h);
  // Sizes on both sides of 12 are refused, and a refused decode leaves the output's fields at 7.
  for (size_t size : {0u, 1u, 4u, 8u, 11u, 13u, 16u}) {
    FarEndPipeHeader out{7, 7, 7};
    EXPECT_FALSE(DecodeFarEndHeader(wire, size, &out)) << size;
    EXPECT_EQ(out.magic, 7u) << "a refused header leaves the copy alone";
  }
  FarEndPipeHeader out{};
  ASSERT_TRUE(DecodeFarEndHeader(wire, 12, &out));
  EXPECT_EQ(out.magic, VX_PACKET_MAGIC);
  EXPECT_EQ(out.sampleRate, 44100);
  EXPECT_EQ(out.channels, 1);
}

struct HeaderCase {
  const char* name;
  FarEndPipeHeader header;
  int captureRate;
  bool accepted;
  bool usable;
};

TEST(FarEndHeader, AcceptanceAndUsableFormat) {
  // In these cases acceptance depends only on the magic and on the header's rate matching the
  // capture rate. Usability depends on the channels (1, 2 and 4 pass; 0, -1 and 6 fail) and on the
  // rate (8000 to 192000 pass; 7999 and 384000 fail).
  const HeaderCase cases[] = {
      {"same rate, mono", {VX_PACKET_MAGIC, 48000, 1}, 48000, true, true},
      {"other rate", {VX_PACKET_MAGIC, 48000, 1}, 44100, false, true},
      {"settings magic", {VX_FILTERS_MAGIC, 48000, 1}, 48000, false, true},
      {"six channels", {VX_PACKET_MAGIC, 48000, 6}, 48000, true, false},
      {"four channels", {VX_PACKET_MAGIC, 48000, 4}, 48000, true, true},
      {"no channels", {VX_PACKET_MAGIC, 48000, 0}, 48000, true, false},
      {"negative channels", {VX_PACKET_MAGIC, 48000, -1}, 48000, true, false},
      {"384 kHz", {VX_PACKET_MAGIC, 384000, 1}, 384000, true, false},
      {"192 kHz", {VX_PACKET_MAGIC, 192000, 2}, 192000, true, true},
      {"8 kHz", {VX_PACKET_MAGIC, 8000, 1}, 8000, true, true},
      {"7999 Hz", {VX_PACKET_MAGIC, 7999, 1}, 7999, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FarEndHeaderAccepted(c.header, c.captureRate), c.accepted) << c.name;
    EXPECT_EQ(FarEndFormatUsable(c.header), c.usable) << c.name;
  }
}

TEST(FarEndBlock, WholeSamplesUpToTheBuffer) {
  const struct {
    size_t bytes;
    bool valid;
  } cases[] = {{0, false}, {3, false}, {4, true}, {6, false}, {3840, true}, {16380, true},
               {16384, true}, {16385, false}, {16388, false}, {1u << 20, false}};
  for (const auto& c : cases) EXPECT_EQ(FarEndBlockValid(c.bytes), c.valid) << c.bytes;
}

TEST(FarEndBlock, ReplyIsNeverEmpty) {
  // The reply is the answered samples at four bytes each, so 80 samples give 320 bytes. With no
  // samples, the reply takes the block's own 1920 bytes.
  EXPECT_EQ(FarEndReplyBytes(1920, 480), 1920u);
  EXPECT_EQ(FarEndReplyBytes(1920, 80), 320u) << "fewer samples while the converters fill";
  EXPECT_EQ(FarEndReplyBytes(1920, 0), 1920u) << "none: the block's length of zeros";
}

// Whatever bytes arrive, decoding refuses all but 12 and never reads past
// the size it is given.
TEST(FarEndHeader, RandomInputSeeded) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 2000; ++i) {
    const size_t size = rng() % 24;
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    FarEndPipeHeader out{};
    const bool ok = DecodeFarEndHeader(bytes.data(), size, &out);
    ASSERT_EQ(ok, size == 12);
    if (!ok) continue;
    EXPECT_EQ(0, std::memcmp(&out, bytes.data(), 12));
    // The header's own rate is passed as the capture rate, so only the magic can decide
    // acceptance.
    const bool accepted = FarEndHeaderAccepted(out, out.sampleRate);
    EXPECT_EQ(accepted, out.magic == VX_PACKET_MAGIC);
  }
}

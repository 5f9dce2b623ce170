/*
 * Checks CVXFloatBuffer, whose base, cursor, limit and count are read directly. Assign allocates
 * count floats and either copies the given values or zeroes them. InitDelayLine prepares a zeroed
 * delay line, which DelayWrite fills and DelayReadNext reads newest first. A refused allocation
 * leaves the buffer empty.
 */
#include "float_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "alloc_refusal.h"

namespace {

// memcpy moves the raw bits without a float conversion, so signalling NaNs and NaN payloads reach
// the buffer unchanged.
float FromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

uint32_t Bits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

TEST(FloatBuffer, AssignWithoutValuesGivesZeros) {
  CVXFloatBuffer buffer;
  buffer.Assign(33, nullptr);
  EXPECT_EQ(buffer.count, 33);
  // Without values the cursor stays at base; with values it ends at limit, one past the last
  // element.
  EXPECT_EQ(buffer.cursor, buffer.base);
  EXPECT_EQ(buffer.limit, buffer.base + 33);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(Bits(buffer.base[i]), 0u) << i;
  }
}

TEST(FloatBuffer, AssignCopiesEveryBitPattern) {
  // Quiet and signalling NaNs with payloads, negative zero, a denormal.
  const uint32_t patterns[] = {0x7fc00001, 0x7f800001, 0xffa5a5a5, 0x80000000, 0x00000001, 0x3f800000};
  float values[6];
  for (int i = 0; i < 6; ++i) {
    values[i] = FromBits(patterns[i]);
  }
  CVXFloatBuffer buffer;
  buffer.Assign(2, nullptr);
  buffer.Assign(6, values);  // replaces the earlier storage
  EXPECT_EQ(buffer.count, 6);
  EXPECT_EQ(buffer.cursor, buffer.limit);
  EXPECT_EQ(buffer.limit, buffer.base + 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Bits(buffer.base[i]), patterns[i]) << i;
  }
}

TEST(FloatBuffer, DelayLineStartsAtItsLastElement) {
  CVXFloatBuffer line;
  line.InitDelayLine(8);
  EXPECT_EQ(line.count, 8);
  EXPECT_EQ(line.cursor, line.base + 7);
  EXPECT_EQ(line.limit, line.base + 7);
  // The loop reads three floats past count, so InitDelayLine must supply at least count + 3 zeroed
  // floats.
  for (int i = 0; i < 8 + 3; ++i) {
    EXPECT_EQ(line.base[i], 0.0f);
  }
}

// A dot product reads the newest sample first; it must give the same result
// wherever the line's cursor stands, and leave the cursor where it found it.
TEST(FloatBuffer, DelayLineDotProductWeighsNewestFirst) {
  constexpr int kLength = 5;
  const float c[kLength] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f};
  // From 0 to 9 extra writes move the cursor through every position of the line before the five
  // real samples arrive.
  for (int extra = 0; extra < 2 * kLength; ++extra) {
    CVXFloatBuffer line;
    line.InitDelayLine(kLength);
    for (int i = 0; i < extra; ++i) {
      line.DelayWrite(-1.0f);
    }
    for (int i = 1; i <= kLength; ++i) {
      line.DelayWrite(static_cast<float>(i));
    }
    float* start = line.cursor;
    float sum = 0.0f;
    for (int k = 0; k < kLength; ++k) {
      sum += c[k] * line.DelayReadNext();
    }
    // Read newest first, the samples 5, 4, 3, 2, 1 meet the weights 1 to 10000 and give 12345; any
    // other order gives other digits, and every term is exact in float.
    EXPECT_EQ(sum, 1.0f * 5 + 10.0f * 4 + 100.0f * 3 + 1000.0f * 2 + 10000.0f * 1) << extra;
    EXPECT_EQ(line.cursor, start);
    EXPECT_GE(line.cursor, line.base);
    EXPECT_LE(line.cursor, line.limit);
  }
}

TEST(FloatBuffer, RefusedStorageLeavesAnEmptyBuffer) {
  if (!AllocRefusal::Possible()) {
    GTEST_SKIP() << "the audio engine's heap serves this process";
  }
  CVXFloatBuffer buffer;
  buffer.Assign(4, nullptr);
  AllocRefusal refusal;
  buffer.Assign(16, nullptr);
  // A refused Assign still releases the earlier four floats, leaving count 0 and base null;
  // InitDelayLine does the same.
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.base, nullptr);
  buffer.InitDelayLine(16);
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.cursor, nullptr);
}

}  // namespace

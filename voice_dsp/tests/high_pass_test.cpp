/*
 * Checks CVXHighPass, a one-pole high-pass whose fields b0, a1, x1 and y1 are read directly.
 * SetRate picks a pole p by rate range, sets b0 = p and a1 = -p, and returns -p. Process evaluates
 * b0 x + a1 x1 - a1 y1 and keeps the last input and output.
 */
#include "high_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

uint32_t Bits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

struct PoleCase {
  int rate;
  float pole;
};

class HighPassPole : public testing::TestWithParam<PoleCase> {};

TEST_P(HighPassPole, RateSelectsPoleAndReturnsItsNegative) {
  CVXHighPass filter;
  const PoleCase c = GetParam();
  EXPECT_EQ(filter.SetRate(c.rate), -c.pole);
  EXPECT_EQ(filter.b0, c.pole);
  EXPECT_EQ(filter.a1, -c.pole);
}

// Each pair checks both ends of a rate range: 8000 still gives 0.98, while 8001 already gives
// 0.985.
INSTANTIATE_TEST_SUITE_P(RowBounds, HighPassPole,
                         testing::Values(PoleCase{1, 0.98f}, PoleCase{8000, 0.98f}, PoleCase{8001, 0.985f},
                                         PoleCase{11025, 0.985f}, PoleCase{11026, 0.99f}, PoleCase{16000, 0.99f},
                                         PoleCase{16001, 0.993f}, PoleCase{22050, 0.993f},
                                         PoleCase{22051, 0.995f}, PoleCase{48000, 0.995f},
                                         PoleCase{48001, 0.998f}, PoleCase{96000, 0.998f},
                                         PoleCase{96001, 0.9995f}, PoleCase{192000, 0.9995f}));

TEST(HighPass, BuiltForElevenKilohertzWithClearMemory) {
  CVXHighPass filter;
  // Memory starts at zero, so the first output of a new filter is b0 times its input.
  EXPECT_EQ(filter.b0, 0.985f);
  EXPECT_EQ(filter.a1, -0.985f);
  EXPECT_EQ(filter.x1, 0.0f);
  EXPECT_EQ(filter.y1, 0.0f);
}

TEST(HighPass, ConstantInputDecaysByThePoleEachSample) {
  for (int rate : {8000, 48000, 192000}) {
    CVXHighPass filter;
    const float p = -filter.SetRate(rate);
    const float c = 0.75f;
    // From clear memory the first output is p c. After that, b0 c + a1 c cancels exactly because
    // both products round alike, leaving y = p times the previous output; this is why exact
    // equality holds for 20000 samples.
    float previous = filter.Process(c);
    EXPECT_EQ(previous, p * c) << rate;
    for (int n = 1; n < 20000; ++n) {
      const float y = filter.Process(c);
      ASSERT_EQ(y, p * previous) << rate << " Hz, sample " << n;
      previous = y;
    }
    // At 192000 Hz, 0.9995 to the 20000th power is about e^-10, or 4.5e-5, well under 1e-3.
    EXPECT_LT(previous, 1e-3f * c) << rate;
  }
}

// Golden output at 48 kHz of the three-term form evaluated left to right; the
// factored form p (x - x1 + y1) rounds differently from the second sample on.
TEST(HighPass, OutputMatchesTheThreeTermFormBitForBit) {
  const float input[] = {1.0f, -0.5f, 0.3f, 2.7f, -1.9f, 0.001f, 0.77f, -3.1f, 0.5f, 0.123f};
  const uint32_t expected[] = {0x3f7eb852, 0xbf00a235, 0x3e979233, 0x402baf04, 0xbff4349e,
                               0xbbdf8700, 0x3f422461, 0xc0462614, 0x3f005c24, 0x3dfd826c};
  CVXHighPass filter;
  filter.SetRate(48000);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(Bits(filter.Process(input[n])), expected[n]) << "sample " << n;
  }
}

TEST(HighPass, RateChangeKeepsTheFilterMemory) {
  CVXHighPass filter;
  filter.Process(1.0f);
  const float x1 = filter.x1;
  const float y1 = filter.y1;
  // SetRate replaces only the coefficients; x1 and y1 carry on into the next sample.
  filter.SetRate(48000);
  EXPECT_EQ(filter.x1, x1);
  EXPECT_EQ(filter.y1, y1);
  EXPECT_EQ(filter.Process(1.0f), 0.995f * 1.0f + -0.995f * x1 - -0.995f * y1);
}

}  // namespace

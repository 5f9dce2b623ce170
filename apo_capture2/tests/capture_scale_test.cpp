/*
 * These tests check the capture scaling helpers. ScaleToEngine multiplies by 32767 and
 * ScaleFromEngine divides back, holding magnitudes at 0.995 even for samples past full scale.
 * RepeatLastSample fills the tail of a short result with its last written sample and leaves a full
 * result alone.
 */
#include "capture_scale.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CaptureScale, RoundTripAndTheLimit) {
  std::vector<float> v = {0.5f, -0.25f, 0.0f, 1.0f, -1.0f};
  ScaleToEngine(v.data(), 5);
  EXPECT_EQ(v[0], 0.5f * 32767.0f);
  EXPECT_EQ(v[3], 32767.0f);
  // Samples at 1.2 and -2.0 times 32767 check that the limit applies past full scale as well as at
  // it.
  v.push_back(32767.0f * 1.2f);
  v.push_back(-32767.0f * 2.0f);
  ScaleFromEngine(v.data(), 7);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], -0.25f);
  EXPECT_EQ(v[3], 0.995f) << "full scale is held below it";
  EXPECT_EQ(v[4], -0.995f);
  EXPECT_EQ(v[5], 0.995f);
  EXPECT_EQ(v[6], -0.995f);
}

TEST(CaptureScale, ShortResultHoldsItsLastSample) {
  const struct {
    int written;
    float expected;
  } cases[] = {{900, 899.0f}, {0, 0.0f}, {960, -1.0f}};
  for (const auto& c : cases) {
    std::vector<float> v(960, -1.0f);
    for (int i = 0; i < c.written; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i);
    RepeatLastSample(v.data(), c.written, 960);
    if (c.written < 960) {
      for (int i = c.written; i < 960; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], c.expected) << c.written;
    } else {
      EXPECT_EQ(v[959], 959.0f);
    }
  }
}

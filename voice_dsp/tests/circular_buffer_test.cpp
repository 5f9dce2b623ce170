#include "circular_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(CircularBuffer, StartsAllZeroWithCursorAtTheFirstCell) {
  CVXCircularBuffer circle(5);
  ASSERT_TRUE(circle.Valid());
  for (int o = 0; o < 5; ++o) {
    EXPECT_EQ(circle.At(o), 0.0f);
  }
}

TEST(CircularBuffer, WritesWrapAndOffsetsCountFromTheCursor) {
  CVXCircularBuffer circle(4);
  for (int i = 1; i <= 6; ++i) {
    circle.Write(static_cast<float>(i));
  }
  // Cells hold 5 6 3 4 with the cursor on the oldest, 3.
  EXPECT_EQ(circle.At(0), 3.0f);
  EXPECT_EQ(circle.At(1), 4.0f);
  EXPECT_EQ(circle.At(2), 5.0f);
  EXPECT_EQ(circle.At(3), 6.0f);
  EXPECT_EQ(circle.Current(), 3.0f);
}

TEST(CircularBuffer, MarkBringsTheCursorBackAfterAWalk) {
  CVXCircularBuffer circle(3);
  circle.Write(7.0f);
  circle.SaveMark();
  for (int i = 0; i < 5; ++i) {
    circle.Current() += 1.0f;
    circle.Advance();
  }
  circle.RestoreMark();
  EXPECT_EQ(circle.At(0), 2.0f);
  EXPECT_EQ(circle.At(1), 2.0f);
  EXPECT_EQ(circle.At(2), 8.0f);
}

}  // namespace

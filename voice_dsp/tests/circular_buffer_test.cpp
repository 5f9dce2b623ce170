/*
 * Tests a fixed-size float ring whose cursor marks the oldest cell. Write stores at the cursor and
 * moves it on, and At and Current read relative to the cursor. Span hands back a range as two runs
 * split where storage wraps. SaveMark and RestoreMark bring the cursor back after a walk.
 */
#include "circular_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CircularBuffer, StartsAllZeroWithCursorAtTheFirstCell) {
  CVXCircularBuffer circle(5);
  ASSERT_TRUE(circle.Valid());
  for (int o = 0; o < 5; ++o) {
    EXPECT_EQ(circle.At(o), 0.0f);
  }
}

// Four cells take 1 to 4, then 5 and 6 overwrite cells 0 and 1, which leaves the cursor on cell 2.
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

// 7 goes into cell 0 and the mark lands on cell 1. The five increments touch cells 1, 2, 0, 1 and
// 2, so cells 1 and 2 reach 2 and cell 0 reaches 8.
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

TEST(CircularBuffer, SpansSplitAtTheWrapAndStepsWrapTheCursor) {
  CVXCircularBuffer circle(8);
  for (int i = 0; i < 13; ++i) {
    circle.Write(static_cast<float>(i));
  }
  // Cells hold 8 9 10 11 12 5 6 7 with the cursor on the oldest, 5.
  struct Case {
    int offset;
    int n;
    std::vector<float> cells;
  };
  const Case cases[] = {
      {0, 3, {5, 6, 7}}, {1, 4, {6, 7, 8, 9}}, {3, 5, {8, 9, 10, 11, 12}}, {4, 2, {9, 10}}, {0, 8, {5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    const CVXCircularBuffer::Runs runs = circle.Span(c.offset, c.n);
    ASSERT_LE(runs.firstCount, c.n);
    std::vector<float> got(runs.first, runs.first + runs.firstCount);
    got.insert(got.end(), runs.second, runs.second + (c.n - runs.firstCount));
    EXPECT_EQ(got, c.cells) << c.offset << " " << c.n;
  }
  // From cursor cell 5, offset 1 wraps after cells 6 and 7, so second[1] is cell 1, which is
  // At(4).
  circle.Span(1, 4).second[1] = 90.0f;
  EXPECT_EQ(circle.At(4), 90.0f);

  // A step that reaches or passes the end goes round.
  circle.Step(3);
  EXPECT_EQ(circle.Current(), 8.0f);
  circle.Step(5);
  EXPECT_EQ(circle.Current(), 5.0f);
  circle.Step(8);
  EXPECT_EQ(circle.Current(), 5.0f);
  circle.Step(7);
  EXPECT_EQ(circle.Current(), 12.0f);
}

}  // namespace

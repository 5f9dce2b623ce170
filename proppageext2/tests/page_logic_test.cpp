/*
 * Unit tests for the pages' pure logic. They cover beam-angle to slider-index mapping, compacting
 * the microphone page layout from an FX feature mask, mic boost position and gain conversion, and
 * where each pixel of a rotated beam bitmap comes from. They also cover UI language to resource
 * language mapping, walking a string resource block, and CVXPendingRecord, which keeps the page's
 * own writes standing until a reload decides them. Most tests pin behaviour with tables of worked
 * cases. Fixed-seed random loops check bounds reproducibly. Only RunSteps shares state, one
 * pending record and one settings object, across the steps of a single case.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "beam_direction.h"
#include "beam_rotation.h"
#include "mic_boost.h"
#include "mic_layout.h"
#include "page_language.h"
#include "pending_record.h"

// Worked boundaries: -6 still maps to 11 but -7 maps to 10, and 171 maps to the last index 24
// while 172 and both int extremes give -1 (no index).
TEST(BeamDirection, NearestIndexTable) {
  struct Case {
    int angle, index;
  } cases[] = {{20, 16}, {25, 17}, {-3, 11}, {2, 12}, {-72, 0}, {72, 24}, {-200, -1}, {171, 24}, {172, -1},
               {INT32_MIN, -1}, {INT32_MAX, -1}, {-6, 11}, {-7, 10}};
  for (const Case& c : cases) EXPECT_EQ(FindNearestBeamIndex(c.angle), c.index) << c.angle;
}

// Every table angle must be its own nearest entry, so no two entries are close enough to steal
// each other's index.
TEST(BeamDirection, EveryEntryMapsToItself) {
  for (int i = 0; i < kBeamIndexCount; ++i) EXPECT_EQ(FindNearestBeamIndex(g_beamAngles[i]), i);
}

// An angle out of range keeps the current index (500 with 7 gives 7), but only after clamping it:
// 40 becomes kBeamIndexMax and -3 becomes 0. BeamAngleAt clamps its index the same way.
TEST(BeamDirection, IndexAlwaysWithinSlider) {
  EXPECT_EQ(BeamIndexForAngle(500, 7), 7);
  EXPECT_EQ(BeamIndexForAngle(500, 40), kBeamIndexMax);
  EXPECT_EQ(BeamIndexForAngle(-500, -3), 0);
  EXPECT_EQ(BeamAngleAt(-1), -72);
  EXPECT_EQ(BeamAngleAt(99), 72);
  // A fixed seed makes any failing angle and index pair reproducible.
  std::mt19937 rng(14);
  for (int k = 0; k < 2000; ++k) {
    int angle = static_cast<int>(rng());
    int index = BeamIndexForAngle(angle, static_cast<int>(rng()));
    ASSERT_GE(index, 0);
    ASSERT_LE(index, kBeamIndexMax);
  }
}

// The expected layout for one mask: which of the four rows show and how far each moves up, the
// beam's visibility and shift, the shift of everything below, and whether the group shows.
struct LayoutCase {
  uint32_t features;
  bool rows[4];  // noise, echo, light, aggressive
  int shifts[4];
  bool beam;
  int beamShift, below;
  bool group;
};

// With row pitch 20 and beam depth 39: 0x1E hides the noise row, so every later row and the beam
// move up by 20. 0x09 hides two rows and the beam, so belowShift = 2 × 20 + 39 = 79.
TEST(MicLayout, CompactionTable) {
  const int pitch = 20, depth = 39;
  LayoutCase cases[] = {
      {0x1F, {true, true, true, true}, {0, 0, 0, 0}, true, 0, 0, true},
      {0x11F, {true, true, true, true}, {0, 0, 0, 0}, true, 0, 0, true},
      {0x1E, {false, true, true, true}, {0, 20, 20, 20}, true, 20, 20, true},
      {0x09, {true, true, false, false}, {0, 0, 0, 20}, false, 40, 40 + depth, true},
      {0x0F, {true, true, true, true}, {0, 0, 0, 0}, false, 0, depth, true},
      {0x17, {true, false, true, true}, {0, 0, 20, 20}, true, 20, 20, true},
      {0x10, {false, false, false, false}, {0, 20, 40, 60}, false, 80, 80 + depth, false},
      {0x00, {false, false, false, false}, {0, 20, 40, 60}, false, 80, 80 + depth, false},
  };
  for (const LayoutCase& c : cases) {
    MicLayout l = ComputeMicLayout(c.features, pitch, depth);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(l.rowShown[r], c.rows[r]) << std::hex << c.features << " row " << r;
      EXPECT_EQ(l.rowShift[r], c.shifts[r]) << std::hex << c.features << " row " << r;
    }
    EXPECT_EQ(l.beamShown, c.beam) << std::hex << c.features;
    EXPECT_EQ(l.beamShift, c.beamShift) << std::hex << c.features;
    EXPECT_EQ(l.belowShift, c.below) << std::hex << c.features;
    // The logo moves by half the shift below, in integer division: 79 gives 39.
    EXPECT_EQ(l.logoShift, c.below / 2) << std::hex << c.features;
    EXPECT_EQ(l.groupShown, c.group) << std::hex << c.features;
    // None of these masks shows the boost control.
    EXPECT_FALSE(l.boostShown);
  }
}

// With depth 0 only pitches count, so the results isolate the integer halving: 14 gives 7 and 7
// gives 3.
TEST(MicLayout, HalfShiftRoundsTowardZero) {
  MicLayout l = ComputeMicLayout(0x09, 7, 0);  // A = 2 x 7 + 0 = 14 ... and odd
  EXPECT_EQ(l.logoShift, 7);
  l = ComputeMicLayout(0x0B, 7, 0);  // one missing row, no beam: A = 7
  EXPECT_EQ(l.logoShift, 3);
}

// Acceptance returns the mask unchanged or 0: 0x11F passes, while 0x13F, 0x16F and a mask with the
// top bit set are all refused.
TEST(MicLayout, FxMaskAcceptance) {
  EXPECT_EQ(AcceptFxCaptureFeatures(0x11F), 0x11Fu);
  EXPECT_EQ(AcceptFxCaptureFeatures(0x13F), 0u);
  EXPECT_EQ(AcceptFxCaptureFeatures(0x16F), 0u);
  EXPECT_EQ(AcceptFxCaptureFeatures(0x80000001u), 0u);
  // Boost shows only for a mask the page never accepts.
  EXPECT_TRUE(ComputeMicLayout(0x60, 1, 1).boostShown);
  EXPECT_FALSE(ComputeMicLayout(AcceptFxCaptureFeatures(0x7F), 1, 1).boostShown);
}

// Gains up to 10 clamp to position 0 and gains of 316 or more clamp to 30. Every 20 positions
// multiply the gain by ten: 0 gives 10, 20 gives 100.
TEST(MicBoost, PositionsAndGains) {
  struct Case {
    uint32_t gain;
    int position;
  } cases[] = {{0, 0}, {1, 0}, {10, 0}, {11, 1}, {20, 6}, {100, 20}, {316, 30}, {400, 30}, {5000, 30}};
  for (const Case& c : cases) EXPECT_EQ(MicBoostPosition(c.gain), c.position) << c.gain;
  EXPECT_EQ(MicBoostGain(0), 10u);
  EXPECT_EQ(MicBoostGain(20), 100u);
  EXPECT_EQ(MicBoostGain(30), 316u);
  // Writable gains run from 5 to 400 inclusive.
  EXPECT_FALSE(IsWritableMicGain(4));
  EXPECT_TRUE(IsWritableMicGain(5));
  EXPECT_TRUE(IsWritableMicGain(400));
  EXPECT_FALSE(IsWritableMicGain(401));
  // The round trip holds for every position, so MicBoostGain never lands on a gain that reads back
  // as a neighbouring position.
  for (int p = 0; p <= kMicBoostMax; ++p) EXPECT_EQ(MicBoostPosition(MicBoostGain(p)), p) << p;
}

// RotatedPixelSource gives, for destination pixel (i, j), the source pixel it copies. At angle 0
// every pixel reads itself. The pivot (px, 0) reads itself at any angle, 180 included.
TEST(BeamRotation, AngleZeroIsIdentityAndPivotKeepsItsColour) {
  const int w = 27, h = 13, px = w / 2;
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) {
      PixelSource s = RotatedPixelSource(i, j, w, h, px, 0, 0);
      ASSERT_TRUE(s.inside);
      EXPECT_EQ(s.x, i);
      EXPECT_EQ(s.y, j);
    }
  }
  for (int angle : {-72, -4, 9, 45, 72, 180}) {
    PixelSource s = RotatedPixelSource(px, 0, w, h, px, 0, angle);
    EXPECT_TRUE(s.inside);
    EXPECT_EQ(s.x, px);
    EXPECT_EQ(s.y, 0);
  }
}

// At +90 degrees, the pixel j rows below the pivot reads the top row j columns to its left: at j 5
// it reads column 8.
TEST(BeamRotation, QuarterTurnTakesTheTopRow) {
  const int w = 27, h = 13, px = 13;
  for (int j = 1; j < h; ++j) {
    PixelSource s = RotatedPixelSource(px, j, w, h, px, 0, 90);
    ASSERT_TRUE(s.inside) << j;
    EXPECT_EQ(s.x, px - j);
    EXPECT_EQ(s.y, 0);
  }
  // The bottom corners leave the picture: background colour.
  EXPECT_FALSE(RotatedPixelSource(0, h - 1, w, h, px, 0, 90).inside);
  // Clockwise for a negative angle: the column below the pivot comes from the right.
  PixelSource s = RotatedPixelSource(px, 5, w, h, px, 0, -90);
  // The negative angle mirrors this: the same pixel reads column 18, five to the right.
  EXPECT_EQ(s.x, px + 5);
}

// For odd widths w/2 is the exact centre column, so the pivot column is unmoved at any angle, here
// 33 degrees.
TEST(BeamRotation, OddWidthPivotsAtTheCentreColumn) {
  for (int w : {5, 27}) {
    int px = w / 2;
    EXPECT_EQ(px, (w - 1) / 2);
    PixelSource s = RotatedPixelSource(px, 0, w, 9, px, 0, 33);
    EXPECT_EQ(s.x, px);
  }
}

// Every whole degree from -180 to 180, on three sizes including an even-width 4 × 3 bitmap: any
// source reported inside must index within the bitmap.
TEST(BeamRotation, SourcesStayInsideTheBitmapAtEveryAngle) {
  for (auto [w, h] : {std::pair{41, 21}, std::pair{27, 13}, std::pair{4, 3}}) {
    for (int angle = -180; angle <= 180; ++angle) {
      for (int i = 0; i < w; ++i) {
        for (int j = 0; j < h; ++j) {
          PixelSource s = RotatedPixelSource(i, j, w, h, w / 2, 0, angle);
          if (!s.inside) continue;
          ASSERT_GE(s.x, 0);
          ASSERT_LT(s.x, w) << angle << " " << i << "," << j;
          ASSERT_GE(s.y, 0);
          ASSERT_LT(s.y, h) << angle << " " << i << "," << j;
        }
      }
    }
  }
}

// Mic and speaker differ only at 2070, which the microphone keeps and the speaker maps to 1046.
// Regional variants fold onto a shipped table: 14337 (0x3801) shares primary language 0x01 with
// 1025 (0x0401). 0 stays 0.
TEST(PageLanguage, TableLanguages) {
  struct Case {
    uint16_t ui, mic, speaker;
  } cases[] = {{1025, 1025, 1025}, {14337, 1025, 1025}, {16385, 1025, 1025}, {17409, 17409, 17409},
               {1037, 1037, 1037}, {2070, 2070, 1046},   {4100, 1028, 1028},   {2052, 2052, 2052},
               {2057, 1033, 1033}, {13321, 1033, 1033},  {14345, 14345, 14345}, {20554, 2058, 2058},
               {1034, 2058, 2058}, {20490, 2058, 2058},  {21514, 21514, 21514}, {6156, 1036, 1036},
               {2077, 1053, 1053}, {1048, 1048, 1048},   {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ResourceLanguageFor(c.ui, PageDeliverable::Microphone), c.mic) << c.ui;
    EXPECT_EQ(ResourceLanguageFor(c.ui, PageDeliverable::Speaker), c.speaker) << c.ui;
  }
}

TEST(PageLanguage, RightToLeft) {
  // 1025 + 1024k for k = 0 to 15 is primary language 0x01 with sublanguages 1 to 16. 17409,
  // sublanguage 17 of the same primary, is expected not to count, nor is sublanguage 0 (1024).
  for (unsigned k = 0; k < 16; ++k) EXPECT_TRUE(IsRightToLeftUILanguage(static_cast<uint16_t>(1025 + 1024 * k)));
  EXPECT_TRUE(IsRightToLeftUILanguage(1037));
  for (uint16_t ui : {1033, 1024, 1026, 2061, 17409, 1041}) EXPECT_FALSE(IsRightToLeftUILanguage(ui)) << ui;
}

// Each entry is a length word followed by that many UTF-16 units, and the id's low four bits pick
// the entry: 16 × 6 + 2 is entry 2. An empty entry counts as not found.
TEST(PageLanguage, StringBlockWalk) {
  // Entries 0 "A", 1 empty, 2 "xyz", the rest missing: the block ends early.
  std::vector<uint16_t> block = {1, 'A', 0, 3, 'x', 'y', 'z'};
  std::u16string s;
  EXPECT_TRUE(FindStringInBlock(block.data(), block.size(), 16 * 6 + 0, &s));
  EXPECT_EQ(s, u"A");
  EXPECT_FALSE(FindStringInBlock(block.data(), block.size(), 16 * 6 + 1, &s));
  EXPECT_TRUE(FindStringInBlock(block.data(), block.size(), 16 * 6 + 2, &s));
  EXPECT_EQ(s, u"xyz");
  // Entries 3 and 15 lie past the three entries this block holds.
  EXPECT_FALSE(FindStringInBlock(block.data(), block.size(), 3, &s));
  EXPECT_FALSE(FindStringInBlock(block.data(), block.size(), 15, &s));
  // A length running past the end of the block is refused.
  std::vector<uint16_t> cut = {9, 'a', 'b'};
  EXPECT_FALSE(FindStringInBlock(cut.data(), cut.size(), 0, &s));
  // The block number is id / 16 + 1: 101 gives 6 + 1 = 7, and 16 gives 2.
  EXPECT_EQ(StringBlockOf(101), 7u);
  EXPECT_EQ(StringBlockOf(16), 2u);
}

// Random blocks of up to 39 words, mostly lengths 0 to 5 with an occasional arbitrary word, seeded
// 1401. Any string found must be non-empty and stay in bounds.
TEST(PageLanguage, RandomBlocksStayInBounds) {
  std::mt19937 rng(1401);
  for (int k = 0; k < 3000; ++k) {
    std::vector<uint16_t> block(rng() % 40);
    for (auto& u : block) u = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : rng() % 6);
    std::u16string s;
    if (FindStringInBlock(block.data(), block.size(), rng() % 32, &s)) {
      ASSERT_FALSE(s.empty());
    }
  }
}

namespace {

// Four 32-bit words and two floats, so pending tracking is checked on both integer and float
// fields.
struct TestRecord {
  uint32_t magic, features, a, b;
  float gains[2];
};

}  // namespace

// Wrote(before, after) holds the words that changed, and Current(loaded) returns the loaded record
// with those held words laid over it.
TEST(PendingRecord, OwnWritesStandUntilLoadedThenTheStoreDecides) {
  CVXPendingRecord<TestRecord> pending;
  TestRecord loaded{7, 3, 1, 9, {0.5f, -2.0f}};
  TestRecord base = pending.Current(loaded);
  // Nothing is held yet, so Current returns the loaded record byte for byte.
  EXPECT_EQ(std::memcmp(&base, &loaded, sizeof base), 0);
  TestRecord first = base;
  first.features = 1;
  first.gains[1] = 4.0f;
  pending.Wrote(base, first);

  // Not loaded yet: the next write starts from the first one.
  TestRecord now = pending.Current(loaded);
  EXPECT_EQ(now.features, 1u);
  EXPECT_EQ(now.gains[1], 4.0f);
  EXPECT_EQ(now.a, 1u);
  // Another writer's change to other words shows at once.
  loaded.b = 11;
  now = pending.Current(loaded);
  EXPECT_EQ(now.b, 11u);
  EXPECT_EQ(now.features, 1u);

  // The features are loaded, the gain not yet: only the gain stays pending.
  loaded.features = 1;
  now = pending.Current(loaded);
  EXPECT_EQ(now.gains[1], 4.0f);
  // Once loaded, a later change of the store wins over the old write.
  loaded.features = 2;
  EXPECT_EQ(pending.Current(loaded).features, 2u);
  EXPECT_EQ(pending.Current(loaded).gains[1], 4.0f);
  // Once the store shows the written 4.0, that word is released, so the store's later -1 shows
  // through.
  loaded.gains[1] = 4.0f;
  pending.Current(loaded);
  loaded.gains[1] = -1.0f;
  EXPECT_EQ(pending.Current(loaded).gains[1], -1.0f);
}

// Only `a` differs between before and after, so only `a` is held and the store's new features pass
// straight through.
TEST(PendingRecord, UnchangedWordsAreNotHeld) {
  CVXPendingRecord<TestRecord> pending;
  TestRecord loaded{7, 3, 1, 9, {0.0f, 0.0f}};
  TestRecord same = loaded;
  same.a = 5;
  pending.Wrote(loaded, same);  // only `a` changed
  loaded.features = 2;
  TestRecord now = pending.Current(loaded);
  EXPECT_EQ(now.features, 2u);
  EXPECT_EQ(now.a, 5u);
}

namespace {

// The page's settings object as the helper sees it: its loaded record and a
// write that always goes out.
struct TestSettings {
  // The store starts with `a` = 1, the value before any write in RunSteps.
  TestRecord m_record{7, 3, 1, 9, {0.0f, 0.0f}};
  // Always reports success, so every edit counts as sent.
  bool WriteRegistry(const TestRecord*) { return true; }
};

// One step on word `a`: the page writes `value`, or a reload shows `value`
// and the record as it now stands then holds `stands`.
struct PendingStep {
  char op;  // 'w' write, 'l' reload
  uint32_t value;
  uint32_t stands;
};
PendingStep W(uint32_t value) { return {'w', value, 0}; }
PendingStep L(uint32_t value, uint32_t stands) { return {'l', value, stands}; }

// Each case gets a fresh pending record and store. A 'w' step edits `a` through WriteEdited, and
// an 'l' step sets the store's `a` and checks what Current yields.
void RunSteps(const std::vector<PendingStep>& steps) {
  CVXPendingRecord<TestRecord> pending;
  TestSettings settings;  // `a` is 1 in the store at first
  for (size_t n = 0; n < steps.size(); ++n) {
    const PendingStep& step = steps[n];
    SCOPED_TRACE(testing::Message() << "step " << n << " " << step.op << step.value);
    if (step.op == 'w') {
      pending.WriteEdited(settings, [&](TestRecord& rec) {
        rec.a = step.value;
        return true;
      });
    } else {
      settings.m_record.a = step.value;
      EXPECT_EQ(pending.Current(settings.m_record).a, step.stands);
    }
  }
}

}  // namespace

// A pending word ends when a reload shows the page's last write or a value
// from elsewhere; a reload showing the value before the writes or one of the
// page's own earlier writes keeps the last write standing.
TEST(PendingRecord, AWordStandsUntilTheStoreShowsItsLastWriteOrAnotherWritersValue) {
  // Trace of the middle-write case: W2 W3 W4, then L3 keeps 4 standing as the page's own, L4 shows
  // the last write and ends the word, and L9 then passes through.
  const struct {
    const char* name;
    std::vector<PendingStep> steps;
  } cases[] = {
      {"own write loaded, then the store decides", {W(2), L(1, 2), L(2, 2), L(5, 5)}},
      {"not loaded yet: the last write stands", {W(2), W(3), L(1, 3), L(1, 3)}},
      {"another writer's value ends the word", {W(2), L(7, 7), L(1, 1)}},
      {"three writes, the middle one loaded", {W(2), W(3), W(4), L(3, 4), L(4, 4), L(9, 9)}},
      {"three writes, the first loaded, then another writer's",
       {W(2), W(3), W(4), L(2, 4), L(7, 7)}},
      {"an own write older than a loaded one comes from elsewhere",
       {W(2), W(3), W(4), L(3, 4), L(2, 2)}},
      {"the value before, after an own write loaded, comes from elsewhere", {W(2), W(3), L(2, 3), L(1, 1)}},
      {"the old value written back", {W(2), W(1), L(1, 1), L(2, 1), L(1, 1), L(6, 6)}},
      {"a value written twice: the earlier write counts first",
       {W(2), W(3), W(2), L(2, 2), L(3, 2), L(2, 2), L(5, 5)}},
      {"a write after another writer's value starts from it",
       {W(2), L(7, 7), W(8), L(7, 8), L(8, 8), L(9, 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSteps(c.steps);
  }
}

// A slider dragged across its range within one reload: every step of the
// drag is still known as the page's own.
TEST(PendingRecord, AWholeDragWithinOneReloadStaysThePagesOwn) {
  // 25 and 49 writes before any reload: L100 and L101 must still be recognised as the page's own,
  // so the history must reach back across the whole drag.
  for (int positions : {25, 49}) {
    SCOPED_TRACE(testing::Message() << positions << " positions");
    std::vector<PendingStep> steps;
    for (int p = 0; p < positions; ++p) steps.push_back(W(static_cast<uint32_t>(100 + p)));
    const uint32_t last = 100 + positions - 1;
    steps.push_back(L(100, last));
    steps.push_back(L(101, last));
    steps.push_back(L(last, last));
    steps.push_back(L(5, 5));
    RunSteps(steps);
  }
}

/*
 * Tests the page logic that needs no window: the mapping between slider position and gain, the
 * built-in table, the text format of stored presets, enumeration, saving, overwriting and deleting
 * over a store, and menu building and command decoding. MemoryPresets stands in for the presets
 * key and keeps each value as raw bytes by number, so tests can plant empty, odd-length or
 * oversize values directly. All() drains ReadNextPreset from cursor 0 to list the presets as the
 * page would enumerate them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "band_position.h"
#include "eq_presets.h"
#include "preset_menu.h"

namespace {

// The presets key as a map from n to the stored bytes.
class MemoryPresets : public PresetValueStore {
 public:
  // A value longer than kPresetValueBytes fails the read; the test with a 600-byte value relies on
  // this to end a save's walk.
  bool Read(int n, std::vector<uint8_t>* bytes) override {
    auto it = values.find(n);
    if (it == values.end() || it->second.size() > kPresetValueBytes) return false;
    *bytes = it->second;
    return true;
  }
  // Each UTF-16 unit is stored low byte first with no terminator, so n characters take 2n bytes
  // and an empty text gives an empty value, which the save tests treat as a hole.
  bool Write(int n, const std::u16string& text) override {
    std::vector<uint8_t> b;
    for (char16_t c : text) {
      b.push_back(static_cast<uint8_t>(c & 0xFF));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    values[n] = b;
    return true;
  }
  void Put(int n, const std::u16string& text) { Write(n, text); }
  // at() throws for a number that was never written.
  std::u16string Text(int n) { return PresetValueText(values.at(n)); }
  std::map<int, std::vector<uint8_t>> values;
};

const float kZero[kBandCount] = {};
const float kRamp[kBandCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// ReadNextPreset moves the cursor itself and p is reused across calls, which the enumeration test
// checks does not carry gains from one preset into the next.
std::vector<EqPreset> All(MemoryPresets& store) {
  std::vector<EqPreset> out;
  int cursor = 0;
  EqPreset p;
  while (ReadNextPreset(store, cursor, &p)) out.push_back(p);
  return out;
}

}  // namespace

TEST(BandPosition, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float gain;
    int position;
  } cases[] = {{12.0f, 0},  {-12.0f, 48}, {0.0f, 24},  {3.3f, 17},  {-0.3f, 24}, {0.3f, 23}, {3.5f, 17},
               {100.f, 0},  {-100.f, 48}, {nan, 24},   {inf, 0},    {-inf, 48},  {-0.0f, 24}, {11.9f, 0},
               {1e30f, 0},  {-1e30f, 48}};
  for (const Case& c : cases) EXPECT_EQ(BandPosition(c.gain), c.position) << c.gain;
  EXPECT_EQ(BandGain(17), 3.5f);
  EXPECT_EQ(BandGain(0), 12.0f);
  EXPECT_EQ(BandGain(48), -12.0f);
  // Every position survives the trip through its gain, so the page can store BandGain values and
  // show them on the same step again.
  for (int p = 0; p <= kBandPositionMax; ++p) EXPECT_EQ(BandPosition(BandGain(p)), p);
}

TEST(BuiltInPresets, EveryRowSitsOnTheSlider) {
  for (const BuiltInEqPreset& row : g_builtInEqPresets) {
    // Each built-in gain must be an exact slider step, or choosing the preset would store a value
    // different from the table's.
    for (float g : row.gains) EXPECT_EQ(BandGain(BandPosition(g)), g);
  }
  EXPECT_EQ(g_builtInEqPresets[9].nameId, 102u);  // "Netural", all zero
  EXPECT_TRUE(GainsEqual(g_builtInEqPresets[9].gains, kZero));
  EXPECT_EQ(g_builtInEqPresets[17].gains[0], -6.0f);
}

TEST(PresetText, FormatAndReadBack) {
  // Gains are written with one decimal place, separated by commas after the name.
  EXPECT_EQ(FormatPresetValue(u"Mine", kRamp), u"Mine,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0");
  MemoryPresets s;
  s.Put(0, FormatPresetValue(u"Mine", kRamp));
  auto all = All(s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, u"Mine");
  EXPECT_TRUE(GainsEqual(all[0].gains, kRamp));
}

TEST(PresetText, StoredTerminatorEndsTheText) {
  // A zero code unit ends the text even when more bytes follow it.
  std::vector<uint8_t> b = {'a', 0, ',', 0, '1', 0, 0, 0, 'z', 0};
  EXPECT_EQ(PresetValueText(b), u"a,1");
  b = {'a', 0, 'b'};  // an odd byte is no code unit
  EXPECT_EQ(PresetValueText(b), u"a");
}

TEST(PresetStore, EnumerationSkipsAndStops) {
  MemoryPresets s;
  s.Put(0, u"First,1,1,1,1,1,1,1,1,1,1");
  s.Put(1, u"");             // hole
  s.Put(2, u"no comma");      // skipped
  s.Put(3, u"Third,2.5,x,3");  // fields after the failure stay 0
  s.Put(4, u" ");            // stops
  s.Put(5, u"Hidden,0,0,0,0,0,0,0,0,0,0");
  // Only indexes 0 and 3 are listed: the empty and comma-less values are passed over, and the
  // single space at 4 ends the walk before 5 is read.
  auto all = All(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].index, 0);
  EXPECT_EQ(all[1].index, 3);
  EXPECT_EQ(all[1].gains[0], 2.5f);
  EXPECT_EQ(all[1].gains[1], 0.0f);
  EXPECT_EQ(all[1].gains[2], 0.0f);  // not the 1 of the preset read before
}

TEST(PresetStore, LongNamesAreCut) {
  MemoryPresets s;
  s.Put(0, u"abcdefghijklmnopqrstuvwxy,3,3,3,3,3,3,3,3,3,3");
  auto all = All(s);
  ASSERT_EQ(all.size(), 1u);
  // Both reading and saving cut the name to its first 20 characters, while the gains after it
  // still parse.
  EXPECT_EQ(all[0].name, u"abcdefghijklmnopqrst");
  EXPECT_EQ(all[0].gains[9], 3.0f);
  EXPECT_TRUE(SavePreset(s, u"abcdefghijklmnopqrstuvwxy", kZero));
  EXPECT_EQ(s.Text(1), u"abcdefghijklmnopqrst,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
}

TEST(PresetStore, OverwriteByNameInAnyCase) {
  MemoryPresets s;
  for (const char16_t* n : {u"a1", u"b2", u"c3", u"Party"}) ASSERT_TRUE(SavePreset(s, n, kZero));
  ASSERT_TRUE(SavePreset(s, u"pARTY", kRamp));
  // The case-insensitive match on Party rewrites slot 3 in place with the new spelling instead of
  // adding a fifth value.
  EXPECT_EQ(s.values.size(), 4u);
  EXPECT_EQ(s.Text(3).substr(0, 6), u"pARTY,");
  EXPECT_EQ(All(s)[3].gains[9], 10.0f);
}

TEST(PresetStore, SaveReusesTheFirstHole) {
  MemoryPresets s;
  s.Put(0, u"A,0,0,0,0,0,0,0,0,0,0");
  s.Put(1, u"");
  s.Put(2, u"C,0,0,0,0,0,0,0,0,0,0");
  s.Put(3, u"abcd");  // 8 bytes, no comma: also free, but after the first hole
  ASSERT_TRUE(SavePreset(s, u"New", kRamp));
  // The first save takes the empty slot 1, the second the comma-less slot 3, and the third, with
  // no hole left, is added at 4.
  EXPECT_EQ(s.Text(1).substr(0, 4), u"New,");
  ASSERT_TRUE(SavePreset(s, u"Newer", kRamp));
  EXPECT_EQ(s.Text(3).substr(0, 6), u"Newer,");
  ASSERT_TRUE(SavePreset(s, u"Last", kRamp));
  EXPECT_EQ(s.values.count(4), 1u);
  // Nine bytes are free even with a comma in them; ten hold a preset.
  MemoryPresets t;
  t.values[0] = {'x', 0, ',', 0, '1', 0, ',', 0, '2'};
  t.Put(1, u"ab,1,");
  ASSERT_TRUE(SavePreset(t, u"New", kRamp));
  EXPECT_EQ(t.Text(0).substr(0, 4), u"New,");
  EXPECT_EQ(t.Text(1), u"ab,1,");
}

// A single space stops reading but counts as a hole for saving, so B lands at 1. The 600-byte
// value at 2 fails Read, which ends the save's walk there: Behind is written into slot 2 and does
// not match the same name at 3.
TEST(PresetStore, SaveWalksPastTheStopValueAndAnOversizeValueEndsIt) {
  MemoryPresets s;
  s.Put(0, u"A,0,0,0,0,0,0,0,0,0,0");
  s.Put(1, u" ");  // 2 bytes: a hole for the save
  ASSERT_TRUE(SavePreset(s, u"B", kZero));
  EXPECT_EQ(s.Text(1).substr(0, 2), u"B,");
  s.values[2] = std::vector<uint8_t>(600, 'x');
  s.Put(3, u"Behind,0,0,0,0,0,0,0,0,0,0");
  ASSERT_TRUE(SavePreset(s, u"Behind", kRamp));
  EXPECT_EQ(PresetValueText(s.values[2]).substr(0, 7), u"Behind,");
}

TEST(PresetStore, CommasNeverReachTheStoredName) {
  MemoryPresets s;
  // Commas are removed from the name because they separate the fields; a name made only of commas
  // becomes empty, and that save is refused without writing.
  ASSERT_TRUE(SavePreset(s, u"a,b,c", kRamp));
  auto all = All(s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, u"abc");
  EXPECT_TRUE(GainsEqual(all[0].gains, kRamp));
  EXPECT_FALSE(SavePreset(s, u",,,", kRamp));
  EXPECT_EQ(s.values.size(), 1u);
}

TEST(PresetStore, DeleteLeavesAHoleAndFindUsesIndex) {
  MemoryPresets s;
  for (const char16_t* n : {u"a", u"b", u"c"}) ASSERT_TRUE(SavePreset(s, n, kRamp));
  // Deleting writes an empty value rather than removing it, so FindPreset finds nothing at 1 and
  // the next save reuses that slot.
  ASSERT_TRUE(DeletePreset(s, 1));
  EXPECT_TRUE(s.values.at(1).empty());
  EqPreset p;
  EXPECT_FALSE(FindPreset(s, 1, &p));
  ASSERT_TRUE(FindPreset(s, 2, &p));
  EXPECT_EQ(p.name, u"c");
  ASSERT_TRUE(SavePreset(s, u"d", kZero));
  EXPECT_EQ(s.Text(1).substr(0, 2), u"d,");
}

// The fixed seed makes every round repeatable: values are random bytes or text built from
// separators, digits and NaN and infinity spellings, and whatever is planted, enumeration must
// yield short names, planted indexes and gains that land on the slider, and a save must succeed.
TEST(PresetStore, RandomValuesNeverBreakReadsOrSaves) {
  std::mt19937 rng(1405);
  const char16_t alphabet[] = u",,, .-0123456789nanifeAbz\x00e9\xffff";
  for (int round = 0; round < 300; ++round) {
    MemoryPresets s;
    int count = static_cast<int>(rng() % 8);
    for (int n = 0; n < count; ++n) {
      // About a third of the values may be long enough for Read to refuse them; the rest stay
      // under 80 bytes.
      std::vector<uint8_t> b(rng() % 3 == 0 ? rng() % 700 : rng() % 80);
      if (rng() % 2) {
        for (auto& x : b) x = static_cast<uint8_t>(rng());
      } else {
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
          // The -1 keeps the array's terminating zero out of the choice.
          char16_t c = alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)];
          b[i] = static_cast<uint8_t>(c & 0xFF);
          b[i + 1] = static_cast<uint8_t>(c >> 8);
        }
      }
      s.values[n] = b;
    }
    for (const EqPreset& p : All(s)) {
      ASSERT_LE(p.name.size(), kPresetNameMax);
      ASSERT_LT(p.index, count);
      for (float g : p.gains) {
        int pos = BandPosition(g);
        ASSERT_GE(pos, 0);
        ASSERT_LE(pos, kBandPositionMax);
      }
    }
    ASSERT_TRUE(SavePreset(s, u"Random", kRamp));
    EqPreset found;
    int cursor = 0;
    bool seen = false;
    while (ReadNextPreset(s, cursor, &found)) seen |= found.name == u"Random";
    // Only a stop value before it can hide the saved preset.
    if (!seen) {
      bool stop = false;
      // A hidden save is accepted only if some value is the single-space stop text.
      for (auto& [n, b] : s.values) stop |= PresetValueText(b) == u" ";
      EXPECT_TRUE(stop);
    }
  }
}

TEST(PresetMenu, ColumnsChecksAndCommands) {
  std::vector<EqPreset> user(5);
  user[0].index = 0, user[0].name = u"Zed";  // sorted ignoring case: after "gamma"
  user[1].index = 2, user[1].name = u"Alpha";
  std::copy(kRamp, kRamp + kBandCount, user[1].gains);
  user[2].index = 5, user[2].name = u"beta";
  user[3].index = 7;                          // no name: not listed
  user[4].index = 9, user[4].name = u"gamma";
  user[4].gains[6] = 0.01f;                   // near the current gains is not equal
  auto items = BuildPresetMenu(kZero, user);
  // 18 built-in rows, the four named user presets sorted without regard to case, then the
  // separator, Add and Remove.
  ASSERT_EQ(items.size(), 18u + 4 + 3);
  EXPECT_TRUE(items[9].checked);  // "Netural"
  for (int r = 0; r < 18; ++r) {
    EXPECT_EQ(items[r].command, 8100u + r);
    if (r != 9) {
      EXPECT_FALSE(items[r].checked) << r;
    }
  }
  EXPECT_EQ(items[18].text, u"Alpha");
  // User commands carry the stored index (2), not the position in the menu, and the first user
  // item starts a new column.
  EXPECT_EQ(items[18].command, 8202u);
  EXPECT_TRUE(items[18].menuBarBreak);
  EXPECT_FALSE(items[18].checked);
  EXPECT_EQ(items[19].text, u"beta");
  EXPECT_FALSE(items[19].menuBarBreak);
  EXPECT_TRUE(items[19].checked);  // all zero like the current gains
  EXPECT_EQ(items[20].text, u"gamma");
  EXPECT_FALSE(items[20].checked);
  EXPECT_EQ(items[21].text, u"Zed");
  EXPECT_EQ(items[22].kind, PresetMenuItem::Separator);
  EXPECT_EQ(items[23].kind, PresetMenuItem::Add);
  EXPECT_FALSE(items[23].menuBarBreak);
  EXPECT_FALSE(items[24].grayed);
  // One user preset is enough for the separator and an enabled "Remove Preset".
  auto one = BuildPresetMenu(kZero, {user[1]});
  // One user preset gives 18 rows, the preset, then the separator, Add and Remove.
  ASSERT_EQ(one.size(), 18u + 1 + 3);
  EXPECT_EQ(one[19].kind, PresetMenuItem::Separator);
  EXPECT_FALSE(one[21].grayed);
}

TEST(PresetMenu, WithoutUserPresets) {
  auto items = BuildPresetMenu(kRamp, {});
  ASSERT_EQ(items.size(), 20u);
  for (int r = 0; r < 18; ++r) EXPECT_FALSE(items[r].checked);
  EXPECT_EQ(items[18].kind, PresetMenuItem::Add);
  // With no user presets there is no separator, Add takes the column break, and Remove is grayed.
  EXPECT_TRUE(items[18].menuBarBreak);
  EXPECT_EQ(items[18].nameId, 126u);
  EXPECT_TRUE(items[19].grayed);
  EXPECT_EQ(items[19].nameId, 131u);
}

TEST(PresetMenu, CommandDecoding) {
  // The whole range 8100-8199 decodes as built-in rows by offset and 8200-8299 as user indexes,
  // though only 18 built-in rows exist; anything outside decodes to None.
  EXPECT_EQ(DecodePresetCommand(8100).kind, PresetCommand::BuiltIn);
  EXPECT_EQ(DecodePresetCommand(8117).value, 17);
  EXPECT_EQ(DecodePresetCommand(8199).kind, PresetCommand::BuiltIn);
  EXPECT_EQ(DecodePresetCommand(8200).kind, PresetCommand::User);
  EXPECT_EQ(DecodePresetCommand(8299).value, 99);
  EXPECT_EQ(DecodePresetCommand(8300).kind, PresetCommand::None);
  EXPECT_EQ(DecodePresetCommand(8099).kind, PresetCommand::None);
  EXPECT_EQ(DecodePresetCommand(32772).kind, PresetCommand::None);
}

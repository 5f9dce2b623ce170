/*
 * Checks the settings record rules. They cover which capture and render blobs are accepted by
 * size, magic and, for capture, feature bits. They cover which field differences each change
 * report yields, with what code and value, and how a record is framed into a settings packet. The
 * helpers build a valid capture record and turn the out-array results into vectors that can be
 * compared whole.
 */
#include "settings_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

CaptureSettingsRecord ValidCapture() {
  CaptureSettingsRecord r{};
  r.magic = VX_FILTERS_MAGIC;
  r.features = CaptureFeature::kAllowed;
  return r;
}

// The out array is sized to the largest possible report count, and the returned count marks how
// much of it goes into the vector.
std::vector<SettingsChange> Captured(const CaptureSettingsRecord& b, const CaptureSettingsRecord& a) {
  SettingsChange out[kMaxCaptureChanges];
  return {out, out + CaptureChanges(b, a, out)};
}

std::vector<SettingsChange> Rendered(const RenderSettingsRecord& b, const RenderSettingsRecord& a) {
  SettingsChange out[kMaxRenderChanges];
  return {out, out + RenderChanges(b, a, out)};
}

}  // namespace

struct CaptureAcceptCase {
  const char* name;
  size_t size;
  uint32_t magic;
  uint32_t features;
  bool accepted;
};

TEST(CaptureAcceptance, SizesMagicAndFeatureBits) {
  // The size must be exactly 68, and any feature bit outside 0x11F refuses the record; 0x11F and 0
  // both pass, so the check rejects bits rather than requiring them.
  const CaptureAcceptCase cases[] = {
      {"exact", 68, VX_FILTERS_MAGIC, 0x11F, true},
      {"no features", 68, VX_FILTERS_MAGIC, 0, true},
      {"short", 67, VX_FILTERS_MAGIC, 0x1, false},
      {"long", 69, VX_FILTERS_MAGIC, 0x1, false},
      {"wrong magic", 68, VX_RENINFO_MAGIC, 0x1, false},
      {"MicGain", 68, VX_FILTERS_MAGIC, 0x20, false},
      {"MicGainControl", 68, VX_FILTERS_MAGIC, 0x40, false},
      {"bit 0x80", 68, VX_FILTERS_MAGIC, 0x80, false},
      {"bit 0x200", 68, VX_FILTERS_MAGIC, 0x200, false},
      {"top bit", 68, VX_FILTERS_MAGIC, 0x80000000u, false},
  };
  for (const auto& c : cases) {
    // The buffer is 80 bytes so the 69-byte case can read one byte past the record without leaving
    // the buffer.
    uint8_t buf[80] = {};
    CaptureSettingsRecord r = ValidCapture();
    r.magic = c.magic;
    r.features = c.features;
    r.stillvox = 5;
    std::memcpy(buf, &r, sizeof r);
    CaptureSettingsRecord out{};
    // 99 is a sentinel: an accepted record overwrites it with 5, and a refused one must leave it
    // as it is.
    out.stillvox = 99;
    EXPECT_EQ(AcceptCaptureRecord(buf, c.size, &out), c.accepted) << c.name;
    EXPECT_EQ(out.stillvox, c.accepted ? 5u : 99u) << c.name << ": a refusal must leave the copy alone";
  }
}

TEST(RenderAcceptance, OnlySizeAndMagicCount) {
  RenderSettingsRecord r{};
  r.magic = VX_RENINFO_MAGIC;
  r.features = 0xFF;
  // Neither features nor gains are checked, so 0xFF and 1e30 still pass and features arrive
  // unchanged.
  r.eqGains[3] = 1e30f;
  RenderSettingsRecord out{};
  EXPECT_TRUE(AcceptRenderRecord(&r, 96, &out));
  EXPECT_EQ(out.features, 0xFFu);
  EXPECT_FALSE(AcceptRenderRecord(&r, 95, &out));
  r.magic = VX_FILTERS_MAGIC;
  EXPECT_FALSE(AcceptRenderRecord(&r, 96, &out));
}

TEST(CaptureChangeReport, OrderAndCodes) {
  CaptureSettingsRecord before = ValidCapture();
  before.arrix2 = 1;
  CaptureSettingsRecord after = before;
  after.arrix2 = 0;
  after.arrix3 = 1;
  // Codes follow field order, and each report carries the new value: arrix2 going from 1 to 0
  // gives {1, 0}.
  EXPECT_EQ(Captured(before, after), (std::vector<SettingsChange>{{1, 0}, {2, 1}}));

  CaptureSettingsRecord all = before;
  all.stillvox = 1;
  all.arrix2 = 0;
  all.arrix3 = 1;
  all.wavecalm = 1;
  all.beamDirection = -72;
  all.spare32 = 8;
  all.micGain = 400;
  all.sysFxDisabled = 1;
  // Eight changed fields give eight reports in ascending code order, with no 5 or 8, and a
  // negative value such as -72 passes through unchanged.
  EXPECT_EQ(Captured(before, all),
            (std::vector<SettingsChange>{{0, 1}, {1, 0}, {2, 1}, {3, 1}, {4, -72}, {6, 8}, {7, 400}, {9, 1}}));
}

TEST(CaptureChangeReport, UnreportedFieldsGiveNothing) {
  CaptureSettingsRecord before = ValidCapture();
  CaptureSettingsRecord after = before;
  after.features = 0x1;
  after.spare28 = 3;
  after.reserved = 4;
  after.spare48[4] = 5;
  // Changing only features, the spare fields or reserved yields an empty list.
  EXPECT_TRUE(Captured(before, after).empty());
}

TEST(RenderChangeReport, GainsAlwaysReportedInOrder) {
  RenderSettingsRecord before{};
  before.magic = VX_RENINFO_MAGIC;
  // Code 1 is reported even when nothing changed, so comparing a record with itself still yields
  // one entry.
  EXPECT_EQ(Rendered(before, before), (std::vector<SettingsChange>{{1, 0}}));

  RenderSettingsRecord after = before;
  after.eqEnabled = 1;
  after.eqGains[0] = 6.0f;
  after.stillvox = 1;
  after.spare56 = 2;
  after.surroundFlags = RenderSurround::SurroundAvailable;
  after.features = 3;
  // features yields no report, code 1 still carries 0 after eqGains[0] became 6.0, and the
  // surround flag comes through as 0x8000.
  EXPECT_EQ(Rendered(before, after),
            (std::vector<SettingsChange>{{0, 1}, {1, 0}, {2, 1}, {3, 2}, {4, 0x8000}}));
}

TEST(SettingsPacketFraming, RecordFirstThenZeros) {
  CaptureSettingsRecord c = ValidCapture();
  // Filling the whole record with 0xAB, magic included, shows that framing copies the bytes
  // without checking them.
  std::memset(&c, 0xAB, sizeof c);
  SettingsPacket p = MakeSettingsPacket(c);
  EXPECT_EQ(p.magic, VX_PACKET_MAGIC);
  EXPECT_EQ(p.type, static_cast<uint32_t>(SettingsPacketType::VXFilters));
  // The payload starts 8 bytes in, so the 68 record bytes end at offset 76 and every byte up to
  // 136 must be zero.
  EXPECT_EQ(std::memcmp(p.payload, &c, 68), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = 76; i < 136; ++i) ASSERT_EQ(bytes[i], 0) << i;

  RenderSettingsRecord r{};
  std::memset(&r, 0xCD, sizeof r);
  p = MakeSettingsPacket(r);
  EXPECT_EQ(p.type, static_cast<uint32_t>(SettingsPacketType::VXRenInfo));
  EXPECT_EQ(std::memcmp(p.payload, &r, 96), 0);
  // bytes still points at p, which now frames the 96-byte render record, so the zeros must start
  // at 8 + 96 = 104.
  for (size_t i = 104; i < 136; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

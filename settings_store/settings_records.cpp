/*
 * Checks stored records before a reader takes them, lists the field changes a reload reports to
 * its callback, and frames either record into the settings packet. Acceptance copies the bytes
 * into a local record first, so a refused value leaves the caller's record untouched. Change lists
 * are filled in a fixed order, and that order, not the struct's field order, is the order of the
 * callback calls.
 */
#include "settings_records.h"

#include <cstring>

bool AcceptCaptureRecord(const void* data, size_t size, CaptureSettingsRecord* out) {
  // Exact size only: a shorter or longer value is refused before any byte is copied.
  if (size != sizeof(CaptureSettingsRecord)) return false;
  CaptureSettingsRecord rec;
  std::memcpy(&rec, data, sizeof rec);
  if (rec.magic != VX_FILTERS_MAGIC) return false;
  // Any bit outside 0x11F refuses the whole record; features 0x21, for instance, carries MicGain
  // (0x20) and is refused.
  if (rec.features & ~CaptureFeature::kAllowed) return false;
  *out = rec;
  return true;
}

bool AcceptRenderRecord(const void* data, size_t size, RenderSettingsRecord* out) {
  if (size != sizeof(RenderSettingsRecord)) return false;
  RenderSettingsRecord rec;
  std::memcpy(&rec, data, sizeof rec);
  // Render records get no feature check: any features value passes once size and magic match.
  if (rec.magic != VX_RENINFO_MAGIC) return false;
  *out = rec;
  return true;
}

namespace {

struct ChangeList {
  SettingsChange* out;
  size_t n = 0;
  // No bound check: the caller's array must hold every Add, and the 8 capture and 5 render slots
  // match the most calls each list can make.
  void Add(int code, int value) { out[n++] = {code, value}; }
  void IfChanged(int code, uint32_t before, uint32_t after) {
    // The new value is reported, cast to int, so a beam direction of -30 stored as its uint32_t
    // form reads back as -30.
    if (before != after) Add(code, static_cast<int>(after));
  }
};

template <class Packet, class Rec>
Packet Frame(uint32_t type, const Rec& rec) {
  static_assert(sizeof(Rec) <= sizeof(Packet::payload));
  // Value-initialised, so the payload bytes past the 68- or 96-byte record stay zero.
  Packet p{};
  p.magic = VX_PACKET_MAGIC;
  p.type = type;
  std::memcpy(p.payload, &rec, sizeof rec);
  return p;
}

}  // namespace

size_t CaptureChanges(const CaptureSettingsRecord& b, const CaptureSettingsRecord& a,
                      SettingsChange out[kMaxCaptureChanges]) {
  ChangeList list{out};
  // Codes 5 and 8 are never produced; changes to features, spare28, reserved and spare48 are not
  // reported.
  list.IfChanged(CaptureChangeCode::Stillvox, b.stillvox, a.stillvox);
  list.IfChanged(CaptureChangeCode::Arrix2, b.arrix2, a.arrix2);
  list.IfChanged(CaptureChangeCode::Arrix3, b.arrix3, a.arrix3);
  list.IfChanged(CaptureChangeCode::Wavecalm, b.wavecalm, a.wavecalm);
  list.IfChanged(CaptureChangeCode::BeamDirection, static_cast<uint32_t>(b.beamDirection),
                 static_cast<uint32_t>(a.beamDirection));
  list.IfChanged(CaptureChangeCode::Spare32, b.spare32, a.spare32);
  list.IfChanged(CaptureChangeCode::MicGain, b.micGain, a.micGain);
  list.IfChanged(CaptureChangeCode::SysFxDisabled, b.sysFxDisabled, a.sysFxDisabled);
  return list.n;
}

size_t RenderChanges(const RenderSettingsRecord& b, const RenderSettingsRecord& a,
                     SettingsChange out[kMaxRenderChanges]) {
  ChangeList list{out};
  list.IfChanged(RenderChangeCode::EQEnabled, b.eqEnabled, a.eqEnabled);
  // Gains are not compared, so even a reload with identical gains reports EQGains with value 0,
  // and every accepted render reload reports at least one change.
  list.Add(RenderChangeCode::EQGains, 0);  // every accepted reload, changed or not
  list.IfChanged(RenderChangeCode::Stillvox, b.stillvox, a.stillvox);
  list.IfChanged(RenderChangeCode::Spare56, b.spare56, a.spare56);
  list.IfChanged(RenderChangeCode::SurroundFlags, b.surroundFlags, a.surroundFlags);
  return list.n;
}

SettingsPacket MakeSettingsPacket(const CaptureSettingsRecord& rec) {
  return Frame<SettingsPacket>(SettingsPacketType::VXFilters, rec);
}

SettingsPacket MakeSettingsPacket(const RenderSettingsRecord& rec) {
  return Frame<SettingsPacket>(SettingsPacketType::VXRenInfo, rec);
}

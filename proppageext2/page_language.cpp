/*
 * Maps a UI language id to the language of the string table that serves it, and reads one string
 * out of a raw string-table block. Related ids share one table, and ids that match nothing pass
 * through unchanged. Right-to-left is judged on the UI language before any mapping.
 */
#include "page_language.h"

namespace {

// A family of language ids base + 1024 k, k = 0..count-1.
bool InFamily(uint16_t ui, unsigned base, unsigned count) {
  // Example: base 1025 with count 16 matches 1025, 2049, and so on up to 16385; 1026 and 17409 are
  // outside.
  return ui >= base && (ui - base) % 1024 == 0 && (ui - base) / 1024 < count;
}

bool OneOf(uint16_t ui, std::initializer_list<uint16_t> ids) {
  for (uint16_t id : ids) {
    if (ui == id) return true;
  }
  return false;
}

}  // namespace

uint16_t ResourceLanguageFor(uint16_t ui, PageDeliverable deliverable) {
  if (InFamily(ui, 1025, 16)) return 1025;
  if (OneOf(ui, {1028, 3076, 4100, 5124})) return 1028;
  if (OneOf(ui, {1031, 2055, 3079, 4103, 5127})) return 1031;
  if (InFamily(ui, 1033, 13)) return 1033;
  // This family, and 20554, map to 2058 rather than to the family's base.
  if (InFamily(ui, 1034, 20) || ui == 20554) return 2058;
  if (OneOf(ui, {1036, 2060, 3084, 4108, 5132, 6156})) return 1036;
  if (OneOf(ui, {1040, 2064})) return 1040;
  if (OneOf(ui, {1042, 2066})) return 1042;
  if (OneOf(ui, {1043, 2067})) return 1043;
  if (OneOf(ui, {1044, 2068})) return 1044;
  if (OneOf(ui, {1049, 2073})) return 1049;
  if (OneOf(ui, {1053, 2077})) return 1053;
  // 2070 keeps its own table only for the microphone deliverable; the speaker page uses 1046.
  if (ui == 2070) return deliverable == PageDeliverable::Microphone ? 2070 : 1046;
  // An unmatched id comes back unchanged; the string loader then falls back to English.
  return ui;
}

bool IsRightToLeftUILanguage(uint16_t ui) { return InFamily(ui, 1025, 16) || ui == 1037; }

bool FindStringInBlock(const uint16_t* block, size_t units, unsigned id, std::u16string* out) {
  size_t at = 0;
  // Each entry is a length unit followed by that many text units, so the loop skips the id % 16
  // entries that come first. Example: id 35 is entry 3 of block StringBlockOf(35) = 3.
  for (unsigned entry = 0; entry < id % 16; ++entry) {
    if (at >= units) return false;
    at += 1 + size_t{block[at]};
  }
  if (at >= units) return false;
  size_t length = block[at];
  // Rejects an empty entry, or one whose text would run past the end of the block.
  if (length == 0 || length > units - at - 1) return false;
  out->assign(reinterpret_cast<const char16_t*>(block + at + 1), length);
  return true;
}

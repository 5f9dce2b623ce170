/*
 * Parses, formats and stores equalizer presets through a PresetValueStore, whose values are
 * numbered from 0. ReadNextPreset walks the values with a caller-held cursor and skips those
 * without a comma. SavePreset scans the same numbers for a name match, a short "hole" or the first
 * missing value. DeletePreset blanks a value rather than removing it, so the numbers of the other
 * presets never shift and the blank becomes a hole for a later save.
 */
#include "eq_presets.h"

#include <cstdio>
#include <cstring>

// The preset menu's built-in commands carry the row index, so the order of these rows is the menu
// order.
const BuiltInEqPreset g_builtInEqPresets[kBuiltInPresetCount] = {
    {114, {0, 1, 2, 0, 0, 0, 0, 0, 2, 2}},      {118, {-1, 0, 2, 1, 0, 0, 0, 0, -1, -3}},
    {117, {0, 6, 6, 3, 0, 0, 0, 0, 2, 2}},      {112, {-1, 0, 0, 2, 2, 0, 0, 0, 3, 3}},
    {110, {-1, 4, 5, 1, -1, -1, 0, 0, 4, 4}},   {115, {-1, 0, 1, 0, 2, 0, 0, 0, 2, 0}},
    {105, {-4, 0, 0, -2, 0, 0, 2, 3, 0, -3}},   {113, {0, 0, 0, 3, 3, 3, 0, 2, 4, 4}},
    {107, {-4, 0, 0, 0, 0, 0, 3, 0, 3, 1}},     {102, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {116, {0, 3, 3, 0, 0, 0, 0, 0, 1, 1}},      {119, {-2, 0, 2, 1, 0, 0, 0, 0, -2, -5}},
    {121, {0, 0, 0, 3, 4, 2, 5, 2, 0, 0}},      {104, {-1, 0, 2, 2, -1, -1, 0, 0, 4, 6}},
    {120, {-1, 0, 0, -3, 0, 3, 4, 0, 3, 4}},    {103, {-1, 1, 2, 3, -1, -1, 0, 0, 4, 4}},
    {122, {-1, 0, 0, 0, 3, 3, 0, 2, 4, 4}},     {111, {-6, 1, 4, -1, -1, -2, 0, 0, 5, 5}},
};

namespace {

// Only A to Z are folded; every other code unit is compared unchanged.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The gains after the name, parsed as "%f,%f,...": fields that do not parse stay 0.
void ParseGains(const std::u16string& text, float gains[kBandCount]) {
  std::string narrow;
  narrow.reserve(text.size());
  // sscanf reads narrow text, so each non-ASCII unit becomes '?', which stops parsing at that
  // field.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  // sscanf leaves the fields after the first mismatch untouched, so zeroing first gives "1.5,x"
  // the gains 1.5 and then nine zeros.
  for (int i = 0; i < kBandCount; ++i) gains[i] = 0.0f;
  std::sscanf(narrow.c_str(), "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", &gains[0], &gains[1], &gains[2], &gains[3],
              &gains[4], &gains[5], &gains[6], &gains[7], &gains[8], &gains[9]);
}

}  // namespace

std::u16string PresetValueText(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  // Code units are read as little-endian byte pairs; an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::u16string FormatPresetValue(const std::u16string& name, const float gains[kBandCount]) {
  std::u16string text = name;
  for (int i = 0; i < kBandCount; ++i) {
    char field[64];
    // One decimal is enough for gains from the sliders, which are multiples of 0.5; -3 is written
    // as ",-3.0".
    std::snprintf(field, sizeof field, ",%.1f", static_cast<double>(gains[i]));
    for (const char* p = field; *p; ++p) text.push_back(static_cast<char16_t>(*p));
  }
  return text;
}

std::u16string StorablePresetName(const std::u16string& name) {
  std::u16string out;
  for (char16_t c : name) {
    // Commas are dropped because the first comma separates the name from the gains; the cap counts
    // code units that remain.
    if (c != u',' && out.size() < kPresetNameMax) out.push_back(c);
  }
  return out;
}

bool ReadNextPreset(PresetValueStore& store, int& cursor, EqPreset* out) {
  std::vector<uint8_t> bytes;
  for (;;) {
    // The cursor moves past every value it reads, including skipped ones, so the next call resumes
    // after the returned preset.
    int n = cursor++;
    // A failed read (missing or too long) ends the walk, so values numbered after a gap are never
    // reached.
    if (!store.Read(n, &bytes)) return false;
    std::u16string text = PresetValueText(bytes);
    if (text == u" ") return false;
    size_t comma = text.find(u',');
    // Values with no comma, such as the empty text DeletePreset writes, are skipped without ending
    // the walk.
    if (comma == std::u16string::npos) continue;
    out->index = n;
    out->name = text.substr(0, std::min(comma, kPresetNameMax));
    ParseGains(text.substr(comma + 1), out->gains);
    return true;
  }
}

bool SavePreset(PresetValueStore& store, const std::u16string& name, const float gains[kBandCount]) {
  std::u16string stored = StorablePresetName(name);
  // A name made only of commas becomes empty and is refused.
  if (stored.empty()) return false;
  std::vector<uint8_t> bytes;
  int hole = -1;
  int n = 0;
  int target;
  for (;; ++n) {
    if (!store.Read(n, &bytes)) {
      // The first missing number ends the scan; the earliest hole wins over appending at that
      // number.
      target = hole != -1 ? hole : n;
      break;
    }
    // The scan goes on past holes, so a name match anywhere before the first missing value still
    // takes priority over a hole.
    if (bytes.size() > kPresetHoleBytes) {
      std::u16string text = PresetValueText(bytes);
      size_t comma = text.find(u',');
      // Compared against the stripped name, so "Rock," matches a stored "rock".
      if (comma != std::u16string::npos && CompareNoCase(text.substr(0, comma), stored) == 0) {
        target = n;
        break;
      }
    } else if (hole == -1) {
      hole = n;
    }
  }
  return store.Write(target, FormatPresetValue(stored, gains));
}

// The emptied value stays in place as a hole for ReadNextPreset to skip and SavePreset to reuse.
bool DeletePreset(PresetValueStore& store, int n) { return store.Write(n, std::u16string()); }

// Scans linearly from value 0; `index` is the value number, not a list position.
bool FindPreset(PresetValueStore& store, int index, EqPreset* out) {
  int cursor = 0;
  while (ReadNextPreset(store, cursor, out)) {
    if (out->index == index) return true;
  }
  return false;
}

bool GainsEqual(const float a[kBandCount], const float b[kBandCount]) {
  for (int i = 0; i < kBandCount; ++i) {
    // The comparison is exact, with no tolerance.
    if (a[i] != b[i]) return false;
  }
  return true;
}

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter sorts first: "Rock" before "rocks".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

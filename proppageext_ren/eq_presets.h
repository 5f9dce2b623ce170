// Equalizer presets: the built-in table and the user presets, one stored
// text value "Preset-<n>" each: the name, a comma and ten gains "%.1f".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "band_position.h"

struct BuiltInEqPreset {
  uint32_t nameId;
  float gains[kBandCount];
};
constexpr unsigned kBuiltInPresetCount = 18;
extern const BuiltInEqPreset g_builtInEqPresets[kBuiltInPresetCount];

constexpr size_t kPresetNameMax = 20;
constexpr size_t kPresetValueBytes = 512;  // what a read takes; longer fails it
constexpr size_t kPresetHoleBytes = 9;     // a value this short is free for a save

struct EqPreset {
  int32_t index = 0;
  std::u16string name;
  float gains[kBandCount] = {};
};

// The stored values, as the registry or a test holds them.
class PresetValueStore {
 public:
  virtual ~PresetValueStore() = default;
  // The value's bytes; false when it is missing or longer than kPresetValueBytes.
  virtual bool Read(int n, std::vector<uint8_t>* bytes) = 0;
  virtual bool Write(int n, const std::u16string& text) = 0;
};

// The text of a stored value: its UTF-16 code units up to a terminator, if any.
std::u16string PresetValueText(const std::vector<uint8_t>& bytes);
std::u16string FormatPresetValue(const std::u16string& name, const float gains[kBandCount]);
// A name as a save stores it: commas dropped, at most 20 characters.
std::u16string StorablePresetName(const std::u16string& name);

// The next usable preset at or after `cursor`, which moves past it.
bool ReadNextPreset(PresetValueStore& store, int& cursor, EqPreset* out);
// Overwrites the preset of the same name (any letter case), else fills the
// first hole, else appends.
bool SavePreset(PresetValueStore& store, const std::u16string& name, const float gains[kBandCount]);
bool DeletePreset(PresetValueStore& store, int n);
bool FindPreset(PresetValueStore& store, int index, EqPreset* out);

bool GainsEqual(const float a[kBandCount], const float b[kBandCount]);
// Case-insensitive in the ASCII letters only, as the C locale compares.
int CompareNoCase(const std::u16string& a, const std::u16string& b);

// The Presets button's popup: built-in presets in the first column; the user
// presets, "Add Preset" and "Remove Preset" in the second.
#pragma once

#include <string>
#include <vector>

#include "eq_presets.h"

constexpr unsigned ID_PRESET_BUILTIN_FIRST = 8100;
constexpr unsigned ID_PRESET_USER_FIRST = 8200;
constexpr unsigned ID_ADD_PRESET = 32772;
constexpr unsigned ID_REMOVE_PRESET = 32774;

struct PresetMenuItem {
  enum Kind { BuiltIn, User, Separator, Add, Remove } kind;
  unsigned command;
  unsigned nameId;       // built-in and the two commands: the string to load
  std::u16string text;   // user presets
  bool checked;
  bool menuBarBreak;
  bool grayed;
};

// `user` in store order; the menu lists them sorted by name, ignoring case.
std::vector<PresetMenuItem> BuildPresetMenu(const float current[kBandCount], const std::vector<EqPreset>& user);

// What a WM_COMMAND id asks of the page.
struct PresetCommand {
  enum Kind { None, BuiltIn, User } kind;
  int value;  // built-in row or user preset index
};
PresetCommand DecodePresetCommand(unsigned command);

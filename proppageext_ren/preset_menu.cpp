/*
 * Turns the current gains and the stored user presets into a list of menu items for the page to
 * insert. It also maps menu command ids back to built-in rows or user preset indices.
 */
#include "preset_menu.h"

#include <algorithm>

std::vector<PresetMenuItem> BuildPresetMenu(const float current[kBandCount], const std::vector<EqPreset>& user) {
  std::vector<PresetMenuItem> items;
  for (unsigned r = 0; r < kBuiltInPresetCount; ++r) {
    // An item is checked only when every gain equals the current gain exactly.
    items.push_back({PresetMenuItem::BuiltIn, ID_PRESET_BUILTIN_FIRST + r, g_builtInEqPresets[r].nameId, {},
                     GainsEqual(current, g_builtInEqPresets[r].gains), false, false});
  }
  std::vector<const EqPreset*> sorted;
  for (const EqPreset& p : user) sorted.push_back(&p);
  // The sort is stable, so names that are equal ignoring case keep their store order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const EqPreset* a, const EqPreset* b) { return CompareNoCase(a->name, b->name) < 0; });
  bool first = true;
  for (const EqPreset* p : sorted) {
    // The first listed user preset starts the second column.
    if (p->name.empty()) continue;
    items.push_back({PresetMenuItem::User, ID_PRESET_USER_FIRST + static_cast<unsigned>(p->index), 0, p->name,
                     GainsEqual(current, p->gains), first, false});
    first = false;
  }
  // With no user presets there is no separator, Add starts the second column itself, and Remove is
  // grayed.
  bool any = !user.empty();
  if (any) items.push_back({PresetMenuItem::Separator, 0, 0, {}, false, false, false});
  items.push_back({PresetMenuItem::Add, ID_ADD_PRESET, 126, {}, false, !any, false});
  items.push_back({PresetMenuItem::Remove, ID_REMOVE_PRESET, 131, {}, false, false, !any});
  return items;
}

PresetCommand DecodePresetCommand(unsigned command) {
  // Each range holds 100 ids: 8203 decodes to user preset index 3.
  if (command >= ID_PRESET_BUILTIN_FIRST && command < ID_PRESET_BUILTIN_FIRST + 100)
    return {PresetCommand::BuiltIn, static_cast<int>(command - ID_PRESET_BUILTIN_FIRST)};
  if (command >= ID_PRESET_USER_FIRST && command < ID_PRESET_USER_FIRST + 100)
    return {PresetCommand::User, static_cast<int>(command - ID_PRESET_USER_FIRST)};
  return {PresetCommand::None, 0};
}

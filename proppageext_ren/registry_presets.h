// The user presets under HKCU "Software\Zintor\VXAPO", values "Preset-<n>".
#pragma once

#include <windows.h>

#include "eq_presets.h"

constexpr wchar_t kPresetsKeyPath[] = L"Software\\Zintor\\VXAPO";

class CVXRegistryPresets : public PresetValueStore {
 public:
  // `create`: make the key when missing (a save), else only open it.
  explicit CVXRegistryPresets(bool create);
  ~CVXRegistryPresets() override;
  CVXRegistryPresets(const CVXRegistryPresets&) = delete;
  CVXRegistryPresets& operator=(const CVXRegistryPresets&) = delete;

  bool Opened() const { return m_hKey != nullptr; }
  bool Read(int n, std::vector<uint8_t>* bytes) override;
  bool Write(int n, const std::u16string& text) override;

 private:
  HKEY m_hKey = nullptr;
};

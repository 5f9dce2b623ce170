/*
 * Backs PresetValueStore with registry string values named "Preset-<n>" under one key of the
 * current user.
 */
#include "registry_presets.h"

#include <cwchar>

namespace {

// For n = 7 the name is "Preset-7".
void PresetValueName(int n, wchar_t (&name)[32]) { std::swprintf(name, 32, L"%ls%i", L"Preset-", n); }

}  // namespace

CVXRegistryPresets::CVXRegistryPresets(bool create) {
  HKEY key = nullptr;
  LONG rc = create ? RegCreateKeyW(HKEY_CURRENT_USER, kPresetsKeyPath, &key)
                   : RegOpenKeyW(HKEY_CURRENT_USER, kPresetsKeyPath, &key);
  // On failure m_hKey stays null, so every Read and Write returns false.
  if (rc == ERROR_SUCCESS) m_hKey = key;
}

CVXRegistryPresets::~CVXRegistryPresets() {
  if (m_hKey) RegCloseKey(m_hKey);
}

bool CVXRegistryPresets::Read(int n, std::vector<uint8_t>* bytes) {
  if (!m_hKey) return false;
  wchar_t name[32];
  PresetValueName(n, name);
  // A value larger than this buffer makes the query fail, and the read reports false.
  bytes->assign(kPresetValueBytes, 0);
  DWORD size = static_cast<DWORD>(bytes->size());
  if (RegQueryValueExW(m_hKey, name, nullptr, nullptr, bytes->data(), &size) != ERROR_SUCCESS) return false;
  // The size now holds the bytes actually stored, including any terminator.
  bytes->resize(size);
  return true;
}

bool CVXRegistryPresets::Write(int n, const std::u16string& text) {
  if (!m_hKey) return false;
  wchar_t name[32];
  PresetValueName(n, name);
  // The byte count is twice the number of code units, and no terminator is added; empty text
  // stores a zero-length value.
  return RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>(text.size() * sizeof(char16_t))) == ERROR_SUCCESS;
}

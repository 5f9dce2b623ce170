/*
 * Copies every value of an HKLM key and of all its subkeys, depth first, into flat records that
 * carry each value's subkey path relative to the opened key. At each level the values come before
 * the subkeys; a subkey that cannot be opened is skipped, and a value whose second read fails is
 * dropped.
 */
#include <windows.h>

#include "registry_import.h"

namespace {

// Both conversions depend on wchar_t being 16 bits wide, as it is on Windows.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

void ImportKey(HKEY key, const std::u16string& below, std::vector<ImportedValue>* out) {
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256, type = 0, size = 0;
    // The first call passes no buffer and so gets only the data size, which lets the buffer be
    // sized exactly; nameLength has to be reset before the second call because the first one
    // overwrote it.
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    ImportedValue v{below, U(name), type, std::vector<unsigned char>(size)};
    nameLength = 256;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, v.data.data(), &size) == ERROR_SUCCESS)
      out->push_back(std::move(v));
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    // Subkey paths are joined with a backslash; keys directly under the imported key get no
    // leading separator.
    ImportKey(sub, below.empty() ? U(name) : below + u"\\" + U(name), out);
    RegCloseKey(sub);
  }
}

}  // namespace

bool ImportRegistryTree(const std::u16string& path, std::vector<ImportedValue>* out) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ImportKey(key, u"", out);
  RegCloseKey(key);
  return true;
}

/*
 * Builds paths under the fixed per-user control key and wraps the registry calls that create or
 * open it in the 64-bit view, and that set or read its DWORD values. The handles returned belong
 * to the caller to close.
 */
#include "apo_ctrl_key.h"

#include <string>

namespace {

std::wstring PathOf(const wchar_t* sub) {
  std::wstring path = kApoCtrlKeyPath;
  // A null or empty sub gives the base key itself, with no trailing backslash.
  if (sub != nullptr && *sub != L'\0') {
    path += L'\\';
    path += sub;
  }
  return path;
}

}  // namespace

HKEY CreateApoCtrlUserKey(const wchar_t* sub) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, PathOf(sub).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HKEY OpenApoCtrlUserKey(const wchar_t* sub) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, PathOf(sub).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

void SetApoCtrlDword(HKEY key, const wchar_t* name, DWORD value) {
  // Writes the four bytes of value as a REG_DWORD; the registry call's result is not passed back.
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool QueryApoCtrlDword(HKEY key, const wchar_t* name, DWORD* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  // A value of another type or length fails, so a REG_QWORD or a string under the same name reads
  // as missing.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  *value = data;
  return true;
}

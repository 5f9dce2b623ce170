// What a registration test reads back from the registry.
#pragma once

#include <windows.h>

#include <string>

inline bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A REG_SZ value (null name: the default value), or "<missing>".
inline std::wstring StringValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

// A REG_DWORD value, or 0xDEAD when missing.
inline DWORD DwordValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD value = 0xDEAD, size = sizeof(value);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return 0xDEAD;
  }
  return value;
}

/*
 * Reads and writes the binary settings values under the one machine-wide key, always in the 64-bit
 * view. The key is opened and closed within each call. The notify thread's key is created when
 * missing, so the watch works even before the first write.
 */
#include "settings_key.h"

bool ReadSettingsValue(const wchar_t* name, void* buf, DWORD capacity, DWORD* size) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  *size = capacity;
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(buf), size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool StoreSettingsValue(const wchar_t* name, const void* data, DWORD size) {
  HKEY key;
  // Creating rather than opening the key lets the first write succeed on a machine where the key
  // does not exist yet.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

int StoreSettingsRecord(const wchar_t* name, const void* rec, DWORD size, SettingsLogSink log) {
  bool stored = StoreSettingsValue(name, rec, size);
  // The log sink is called exactly once per write, with one of two fixed messages.
  log(stored ? "WriteRegistry successful" : "WriteRegistry failed");
  return stored ? 1 : 0;
}

HKEY OpenSettingsKeyForNotify() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_NOTIFY | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

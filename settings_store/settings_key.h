// The machine-wide settings key, always in the 64-bit registry view, also
// from the 32-bit builds.
#pragma once

#include <windows.h>

#include "settings_log.h"

constexpr wchar_t kSettingsKeyPath[] = L"Software\\Zintor\\VXAPO";
constexpr wchar_t kCaptureValueName[] = L"Properties";
constexpr wchar_t kRenderValueName[] = L"RenProperties";

// Reads `name` into `buf`; `size` gets what the read returned. A value
// longer than `capacity` fails the read.
bool ReadSettingsValue(const wchar_t* name, void* buf, DWORD capacity, DWORD* size);

// Creates the key when missing and stores `data` as REG_BINARY.
bool StoreSettingsValue(const wchar_t* name, const void* data, DWORD size);

// A direct write of a whole record, logged "WriteRegistry successful" or
// "WriteRegistry failed"; 1 or 0.
int StoreSettingsRecord(const wchar_t* name, const void* rec, DWORD size, SettingsLogSink log);

// The key opened for change notification, created when missing; null on failure.
HKEY OpenSettingsKeyForNotify();

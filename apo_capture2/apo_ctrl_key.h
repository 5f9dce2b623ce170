// The per-user control key of the capture effect: CPU reports and the
// measured echo delays per device. HKLM's key of the same name holds the
// dump folder (capture_dumps.h).
#pragma once

#include <windows.h>

constexpr wchar_t kApoCtrlKeyPath[] = L"Software\\Orvane Electronics\\VXAPOCtrl";

// HKCU's key, or its sub-key `sub` (backslashes nest), created when missing
// and opened for setting values in the 64-bit view; null on failure.
HKEY CreateApoCtrlUserKey(const wchar_t* sub);
// The same, opened for reading only, never created; null when missing.
HKEY OpenApoCtrlUserKey(const wchar_t* sub);
void SetApoCtrlDword(HKEY key, const wchar_t* name, DWORD value);
// A REG_DWORD of exactly four bytes; false leaves `value` alone.
bool QueryApoCtrlDword(HKEY key, const wchar_t* name, DWORD* value);

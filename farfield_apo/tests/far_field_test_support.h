// What the far-field effect's Windows tests share: its registry values as
// they write them (the switch under "Software\Zintor\ZAP" and the blocks'
// parameters) and where the DLL lies.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "far_field_apo_lfx.h"
#include "process_block.h"

inline void SetFfm(DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName, REG_DWORD, &value, sizeof value),
            ERROR_SUCCESS);
}

// 0 when missing.
inline DWORD Ffm(bool* present = nullptr) {
  DWORD value = 0, size = sizeof value;
  const bool found = RegGetValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName, RRF_RT_REG_DWORD, nullptr, &value,
                                  &size) == ERROR_SUCCESS;
  if (present) *present = found;
  return found ? value : 0;
}

inline void SetParam(const wchar_t* subkey, const wchar_t* name, DWORD value) {
  const std::wstring path = std::wstring(kDistVoxParamRoot) + L"\\" + subkey;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

// Every block on, each with a clear effect on a quiet talker.
inline void WriteParams() {
  for (const wchar_t* subkey : {L"Boost", L"Compress"}) {
    SetParam(subkey, L"Threshold", static_cast<DWORD>(-300));
    SetParam(subkey, L"SoftKnee", 100);
    SetParam(subkey, L"Ratio", 50);
    SetParam(subkey, L"Attack", 10);
    SetParam(subkey, L"Release", 500);
    SetParam(subkey, L"RMS", 10);
  }
  SetParam(L"Gain", L"GaindB", 60);
  SetParam(L"Limit", L"Threshold", static_cast<DWORD>(-30));
  SetParam(L"Limit", L"Attack", 1);
  SetParam(L"Limit", L"Release", 500);
}


// Writes the switch, and a value beside it so that every call is a change
// even when the switch already holds `value`.
inline void WriteFfmAndProbe(DWORD value) {
  static DWORD probe = 0;
  SetFfm(value);
  ++probe;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, L"Probe", REG_DWORD, &probe, sizeof probe);
}

#ifdef VX_DISTVOXFX_DLL
// The DLL's build path as Wine sees it.
inline std::wstring DistVoxFxDllPath() {
  const std::string unixPath = VX_DISTVOXFX_DLL;
  std::wstring path = L"Z:";
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}
#endif

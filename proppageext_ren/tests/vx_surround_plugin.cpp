// A surround plug-in for tests: the seven exports the speaker page calls.
// What it offers is set through the environment of the process that loads
// it, and each options dialog shown is counted in the environment too.
#include <windows.h>

#include <cwchar>

namespace {

bool Flag(const wchar_t* name, bool fallback) {
  wchar_t value[8];
  DWORD got = GetEnvironmentVariableW(name, value, 8);
  if (got == 0 || got >= 8) return fallback;
  return value[0] != L'0';
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A plug-in that cannot be loaded, as a broken installation gives.
  return reason != DLL_PROCESS_ATTACH || !Flag(L"VXSURROUND_REFUSE_LOAD", false);
}

int WINAPI VXIsSurroundAvailable() { return Flag(L"VXSURROUND_AVAILABLE", true) ? 1 : 0; }
int WINAPI VXAreOptionsAvailable() { return Flag(L"VXSURROUND_OPTIONS", true) ? 1 : 0; }
int WINAPI VXProcessFloat() { return 0; }
void WINAPI VXOptionsDlg() {
  wchar_t count[16] = L"0";
  GetEnvironmentVariableW(L"VXSURROUND_OPTIONS_SHOWN", count, 16);
  std::swprintf(count, 16, L"%d", _wtoi(count) + 1);
  SetEnvironmentVariableW(L"VXSURROUND_OPTIONS_SHOWN", count);
}
const wchar_t* WINAPI VXGetEnableString() { return L"Enable Test Surround"; }
const wchar_t* WINAPI VXGetGroupBoxString() { return L"Test Surround"; }
const wchar_t* WINAPI VXGetOptionsString() { return L"Surround Options"; }
}

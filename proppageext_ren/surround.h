// The outside surround plug-in "VXSurround.dll": its captions, its options
// dialog and whether it offers surround at all.
#pragma once

#include <windows.h>

constexpr wchar_t kSurroundDllName[] = L"VXSurround.dll";

class CVXSurround {
 public:
  CVXSurround() = default;
  virtual ~CVXSurround();
  CVXSurround(const CVXSurround&) = delete;
  CVXSurround& operator=(const CVXSurround&) = delete;

  // Binds the plug-in unless bound: from the page's own folder, else from
  // System32, never from the search path. Every export must be there.
  BOOL Load();
  bool Bound() const { return m_hModule != nullptr; }

  using IntFn = int(WINAPI*)();
  using VoidFn = void(WINAPI*)();
  using StringFn = const wchar_t*(WINAPI*)();

  HMODULE m_hModule = nullptr;
  FARPROC VXProcessFloat = nullptr;
  IntFn VXIsSurroundAvailable = nullptr;
  IntFn VXAreOptionsAvailable = nullptr;
  VoidFn VXOptionsDlg = nullptr;
  StringFn VXGetEnableString = nullptr;
  StringFn VXGetGroupBoxString = nullptr;
  StringFn VXGetOptionsString = nullptr;

 private:
  void Unload();
};

int CheckSurroundAvailable();

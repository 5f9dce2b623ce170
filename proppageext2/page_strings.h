// The pages' texts in the user's UI language, English when the deliverable
// ships no table for it; and the preset menu resource in the same language.
#pragma once

#include <windows.h>

#include <string>

#include "page_language.h"

// Which page the linking binary holds; each page library defines it.
extern const PageDeliverable g_pageDeliverable;

LANGID GetUILanguage();
LANGID GetResourceLanguage();
BOOL IsRightToLeftLanguage();
BOOL LoadStringForLanguage(LANGID language, UINT id, std::wstring& out);
BOOL LoadLocalizedString(std::wstring& out, UINT id);
// The string, or an empty one.
std::wstring LocalizedString(UINT id);
// The module that holds this code: the page DLL, or a test program.
HMODULE PageModule();

class CVXMenu {
 public:
  CVXMenu() = default;
  ~CVXMenu();
  CVXMenu(const CVXMenu&) = delete;
  CVXMenu& operator=(const CVXMenu&) = delete;
  BOOL LoadLocalizedMenu();
  HMENU Get() const { return m_hMenu; }

 private:
  HMENU m_hMenu = nullptr;
};

constexpr UINT IDR_PRESET_MENU = 102;

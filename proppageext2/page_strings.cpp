/*
 * Picks the UI language once and caches it, then maps it to a shipped table language. Strings and
 * the preset menu are loaded from the module's resources in that language. Strings fall back to
 * English, then to the default loader, and the menu falls back to LoadMenuW. Each lookup tries the
 * exact language first, then the primary language's neutral sublanguage.
 */
#include "page_strings.h"

#include <atomic>

namespace {

// 0 means no language has been chosen yet.
std::atomic<LANGID> g_uiLanguage{0};
std::atomic<int> g_uiLanguageCount{0};

BOOL CALLBACK CountUILanguagesProc(LPWSTR, LONG_PTR) {
  ++g_uiLanguageCount;
  return TRUE;
}

// The resource's data in `language`, or in its primary language's neutral form.
const void* FindResourceData(LPCWSTR type, LPCWSTR name, LANGID language, DWORD* size) {
  HMODULE module = PageModule();
  HRSRC found = FindResourceExW(module, type, name, language);
  if (!found) found = FindResourceExW(module, type, name, MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL));
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  *size = SizeofResource(module, found);
  return loaded ? LockResource(loaded) : nullptr;
}

}  // namespace

HMODULE PageModule() {
  HMODULE module = nullptr;
  // Finds the module that holds this function's own address, without adding a reference, so there
  // is nothing to free.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&PageModule), &module);
  return module;
}

LANGID GetUILanguage() {
  if (g_uiLanguage == 0) {
    // With more than one installed UI language the user's choice counts; with one, the system
    // default is used.
    g_uiLanguageCount = 0;
    EnumUILanguagesW(CountUILanguagesProc, MUI_LANGUAGE_ID, 0);
    g_uiLanguage = g_uiLanguageCount > 1 ? GetUserDefaultUILanguage() : GetSystemDefaultLangID();
  }
  return g_uiLanguage;
}

LANGID GetResourceLanguage() { return ResourceLanguageFor(GetUILanguage(), g_pageDeliverable); }

BOOL IsRightToLeftLanguage() { return IsRightToLeftUILanguage(GetUILanguage()); }

BOOL LoadStringForLanguage(LANGID language, UINT id, std::wstring& out) {
  DWORD size = 0;
  auto* block = static_cast<const uint16_t*>(
      FindResourceData(RT_STRING, MAKEINTRESOURCEW(StringBlockOf(id)), language, &size));
  if (!block) return FALSE;
  std::u16string text;
  // size is in bytes, while the block parser counts UTF-16 units.
  if (!FindStringInBlock(block, size / sizeof(uint16_t), id, &text)) return FALSE;
  out.assign(text.begin(), text.end());
  return TRUE;
}

BOOL LoadLocalizedString(std::wstring& out, UINT id) {
  if (LoadStringForLanguage(GetResourceLanguage(), id, out)) return TRUE;
  if (LoadStringForLanguage(kEnglishLanguage, id, out)) return TRUE;
  const wchar_t* text = nullptr;
  // A buffer size of 0 makes LoadStringW return a read-only pointer into the resource. That text
  // is not terminated, so the returned length bounds the copy.
  int length = LoadStringW(PageModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0) return FALSE;
  out.assign(text, static_cast<size_t>(length));
  return TRUE;
}

std::wstring LocalizedString(UINT id) {
  std::wstring text;
  LoadLocalizedString(text, id);
  return text;
}

CVXMenu::~CVXMenu() {
  if (m_hMenu) DestroyMenu(m_hMenu);
}

BOOL CVXMenu::LoadLocalizedMenu() {
  DWORD size = 0;
  const void* data = FindResourceData(RT_MENU, MAKEINTRESOURCEW(IDR_PRESET_MENU), GetResourceLanguage(), &size);
  // Menu data in the chosen language is parsed directly. If it is missing or fails to parse,
  // LoadMenuW uses whatever the loader picks.
  if (data) m_hMenu = LoadMenuIndirectW(data);
  if (m_hMenu) return TRUE;
  m_hMenu = LoadMenuW(PageModule(), MAKEINTRESOURCEW(IDR_PRESET_MENU));
  return m_hMenu != nullptr;
}

/*
 * Binds the surround plug-in DLL at run time by full path: first from the folder of the page
 * module, then from the system directory. Load fills the seven function pointers of CVXSurround
 * and frees the module if any export is missing, so it returns TRUE only with every pointer set.
 * The destructor frees whatever is still bound. CheckSurroundAvailable probes with a temporary
 * object and returns 0 when nothing binds, else the plug-in's own answer.
 */
#include "surround.h"

#include <string>

#include "page_strings.h"

namespace {

// The trailing separator is kept so a file name can be appended directly; a path with no slash
// gives an empty folder, which LoadFromFolder turns into nullptr.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring PageFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // A result equal to the buffer size means the path was cut off, so the buffer doubles until the
  // length comes back below its size.
  for (;;) {
    DWORD got = GetModuleFileNameW(PageModule(), path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      return FolderOf(path);
    }
    path.resize(path.size() * 2);
  }
}

std::wstring SystemFolder() {
  wchar_t dir[MAX_PATH];
  UINT got = GetSystemDirectoryW(dir, MAX_PATH);
  // A return at or above MAX_PATH is the size needed rather than a copied path, so it is handled
  // like a failure.
  if (got == 0 || got >= MAX_PATH) return {};
  return std::wstring(dir, got) + L"\\";
}

HMODULE LoadFromFolder(const std::wstring& folder) {
  if (folder.empty()) return nullptr;
  std::wstring path = folder + kSurroundDllName;
  // The plug-in's own imports resolve beside it, not beside the host.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

}  // namespace

CVXSurround::~CVXSurround() { Unload(); }

void CVXSurround::Unload() {
  if (m_hModule) FreeLibrary(m_hModule);
  m_hModule = nullptr;
}

BOOL CVXSurround::Load() {
  if (m_hModule) return TRUE;
  m_hModule = LoadFromFolder(PageFolder());
  if (!m_hModule) m_hModule = LoadFromFolder(SystemFolder());
  if (!m_hModule) return FALSE;
  bool all = true;
  all &= Resolve(m_hModule, "VXIsSurroundAvailable", &VXIsSurroundAvailable);
  all &= Resolve(m_hModule, "VXAreOptionsAvailable", &VXAreOptionsAvailable);
  all &= Resolve(m_hModule, "VXProcessFloat", &VXProcessFloat);
  all &= Resolve(m_hModule, "VXOptionsDlg", &VXOptionsDlg);
  all &= Resolve(m_hModule, "VXGetEnableString", &VXGetEnableString);
  all &= Resolve(m_hModule, "VXGetGroupBoxString", &VXGetGroupBoxString);
  all &= Resolve(m_hModule, "VXGetOptionsString", &VXGetOptionsString);
  if (!all) Unload();
  return m_hModule != nullptr;
}

int CheckSurroundAvailable() {
  CVXSurround probe;
  if (!probe.Load() && !probe.Load()) return 0;
  return probe.VXIsSurroundAvailable();
}

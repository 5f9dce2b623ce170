/*
 * Registers and removes a COM server described as data. Each script's rows are expanded with
 * %NAME% replacements and written in order, and the topmost key each write brings into being is
 * recorded so a failure can delete it again. RegisterServer runs the scripts and then the type
 * library, undoing only a failed script marked failureIgnored, or everything otherwise.
 * UnregisterServer removes the type library, then each script's keys in reverse order. When
 * several rows name one key, ForceRemove and deletion act only at its first row.
 */
#include "com_registration.h"

#include <oleauto.h>

#include <utility>

#include "com_module.h"

namespace vxcom {
namespace {

// Keys a registration created, removed again when it fails.
class CreatedKeys {
 public:
  void Add(HKEY root, std::wstring path) { m_keys.emplace_back(root, std::move(path)); }
  size_t Size() const { return m_keys.size(); }
  // Pops newest first, then deletes each recorded key's subtree followed by the key itself.
  void UndoFrom(size_t first) {
    while (m_keys.size() > first) {
      RegDeleteTreeW(m_keys.back().first, m_keys.back().second.c_str());
      RegDeleteKeyW(m_keys.back().first, m_keys.back().second.c_str());
      m_keys.pop_back();
    }
  }

 private:
  std::vector<std::pair<HKEY, std::wstring>> m_keys;
};

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The shortest prefix of `path` that does not exist yet, empty when all do.
std::wstring FirstMissing(HKEY root, const std::wstring& path) {
  // For "A\B\C" where only A exists, this checks "A", then "A\B", and returns "A\B". When end is
  // npos, substr takes the whole path. Recording only that topmost new key lets one tree delete
  // remove everything the create added.
  for (size_t end = path.find(L'\\'); ; end = path.find(L'\\', end + 1)) {
    std::wstring prefix = path.substr(0, end);
    if (!KeyExists(root, prefix)) return prefix;
    if (end == std::wstring::npos) return {};
  }
}

// A key that is already gone counts as success, so removal can be repeated harmlessly.
HRESULT DeleteKeyTree(HKEY root, const std::wstring& path) {
  LSTATUS status = RegDeleteTreeW(root, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) status = RegDeleteKeyW(root, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

// Compares expanded paths case-insensitively, as registry key names are, against every earlier
// row; the cost is quadratic in the row count.
bool SeenBefore(std::span<const RegRow> rows, size_t index, const std::wstring& key,
                std::span<const Replacement> replacements) {
  for (size_t i = 0; i < index; ++i) {
    if (_wcsicmp(ExpandReplacements(rows[i].key, replacements).c_str(), key.c_str()) == 0) return true;
  }
  return false;
}

HRESULT WriteRow(HKEY root, const RegRow& row, bool firstOfKey, const std::wstring& path,
                 std::span<const Replacement> replacements, CreatedKeys* created) {
  if (firstOfKey && row.mode == KeyMode::ForceRemove) {
    HRESULT hr = DeleteKeyTree(root, path);
    if (FAILED(hr)) return hr;
  }
  // This must be looked up before the create below, after which every prefix exists. A key that
  // existed before is never recorded, so undo leaves it alone.
  std::wstring missing = FirstMissing(root, path);
  HKEY key;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  if (!missing.empty()) created->Add(root, missing);
  if (row.value) {
    std::wstring data = ExpandReplacements(row.value, replacements);
    status = RegSetValueExW(key, row.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  // A row without a value keeps the create's ERROR_SUCCESS, so it succeeds.
  return HRESULT_FROM_WIN32(status);
}

HRESULT WriteScript(const RegScript& script, std::span<const Replacement> replacements, CreatedKeys* created) {
  for (size_t i = 0; i < script.rows.size(); ++i) {
    std::wstring path = ExpandReplacements(script.rows[i].key, replacements);
    bool first = !SeenBefore(script.rows, i, path, replacements);
    HRESULT hr = WriteRow(script.root, script.rows[i], first, path, replacements, created);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT RemoveScript(const RegScript& script, std::span<const Replacement> replacements) {
  HRESULT result = S_OK;
  // Runs in reverse so later rows, typically subkeys, go before their parents. It continues past
  // failures and keeps the first one.
  for (size_t i = script.rows.size(); i-- > 0;) {
    std::wstring path = ExpandReplacements(script.rows[i].key, replacements);
    if (SeenBefore(script.rows, i, path, replacements)) continue;  // handled at its first row
    if (script.rows[i].mode == KeyMode::NoRemove) continue;
    HRESULT hr = DeleteKeyTree(script.root, path);
    if (SUCCEEDED(result)) result = hr;
  }
  return result;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

HRESULT RegisterModuleTypeLib() {
  std::wstring path = ModulePath();
  ITypeLib* typeLib = nullptr;
  // REGKIND_NONE only loads the library. The explicit RegisterTypeLib then registers it with the
  // module's folder as the help directory.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typeLib);
  if (FAILED(hr)) return hr;
  std::wstring folder = FolderOf(path);
  hr = RegisterTypeLib(typeLib, path.data(), folder.data());
  typeLib->Release();
  return hr;
}

HRESULT UnregisterModuleTypeLib() {
  ITypeLib* typeLib = nullptr;
  HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &typeLib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = typeLib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    std::wstring key = L"TypeLib\\" + GuidString(attr->guid);
    // A library that is not registered is already in the state asked for.
    if (KeyExists(HKEY_CLASSES_ROOT, key)) {
      hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    }
    typeLib->ReleaseTLibAttr(attr);
  }
  typeLib->Release();
  return hr;
}

std::vector<Replacement> WithModule(const ServerRegistration& server) {
  std::vector<Replacement> all = server.replacements;
  // Appended last, and ExpandReplacements keeps the last matching name, so this MODULE wins over
  // one the caller supplies.
  all.push_back({L"MODULE", ModulePath()});
  return all;
}

class SystemLocale {
 public:
  // Scoped switch of the thread locale, restored on every return path.
  SystemLocale() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(m_saved); }

 private:
  LCID m_saved;
};

}  // namespace

std::wstring GuidString(REFGUID guid) {
  // 38 characters plus the terminator.
  wchar_t text[39];
  swprintf(text, 39, L"{%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(guid.Data1),
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
           guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::wstring ExpandReplacements(const wchar_t* text, std::span<const Replacement> replacements) {
  std::wstring out;
  for (const wchar_t* p = text; *p;) {
    // A '%' with no closing '%', or with an unlisted name, is copied as is, and scanning resumes
    // just after it. With MODULE=C:\a.dll, "%MODULE%\x" becomes "C:\a.dll\x" while "100%" stays
    // "100%".
    const wchar_t* close = *p == L'%' ? wcschr(p + 1, L'%') : nullptr;
    const Replacement* match = nullptr;
    if (close) {
      std::wstring name(p + 1, close);
      for (const Replacement& r : replacements) {
        if (r.name == name) match = &r;
      }
    }
    if (match) {
      out += match->value;
      p = close + 1;
    } else {
      out += *p++;
    }
  }
  return out;
}

HRESULT RunRegsvr32(const std::wstring& dllPath, bool unregister) {
  // The quotes keep a path with spaces intact, and /s suppresses regsvr32's dialogs.
  std::wstring command = std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" + dllPath + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts at 1 so that a failed GetExitCodeProcess still reads as failure.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0 ? S_OK : E_FAIL;
}

HRESULT RegisterServer(const ServerRegistration& server) {
  SystemLocale locale;
  std::vector<Replacement> replacements = WithModule(server);
  CreatedKeys created;
  for (const RegScript& script : server.scripts) {
    // The mark is the number of recorded keys before this script, so an ignored failure undoes
    // only this script's own keys.
    size_t mark = created.Size();
    HRESULT hr = WriteScript(script, replacements, &created);
    if (FAILED(hr) && script.failureIgnored) {
      created.UndoFrom(mark);
    } else if (FAILED(hr)) {
      created.UndoFrom(0);
      return hr;
    }
  }
  if (server.typeLibrary) {
    HRESULT hr = RegisterModuleTypeLib();
    // A type library failure undoes the keys of every script written so far.
    if (FAILED(hr)) {
      created.UndoFrom(0);
      return hr;
    }
  }
  return S_OK;
}

HRESULT UnregisterServer(const ServerRegistration& server) {
  SystemLocale locale;
  std::vector<Replacement> replacements = WithModule(server);
  HRESULT result = server.typeLibrary ? UnregisterModuleTypeLib() : S_OK;
  for (size_t i = server.scripts.size(); i-- > 0;) {
    HRESULT hr = RemoveScript(server.scripts[i], replacements);
    // Failures of failureIgnored scripts never set the result, and a type library failure recorded
    // earlier takes precedence.
    if (SUCCEEDED(result) && !server.scripts[i].failureIgnored) result = hr;
  }
  return result;
}

}  // namespace vxcom

// Table-driven registration of a COM server: registry scripts held as data
// (keys with their values and removal rules, %NAME% replacements in paths and
// values) and the module's type library. A registration either completes or
// is undone whole: every key it created is removed again.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace vxcom {

enum class KeyMode {
  Normal,       // written on registration, deleted with its subtree on removal
  ForceRemove,  // as Normal, and deleted with its subtree before it is written
  NoRemove,     // written on registration, never deleted
};

// One key of a script, with at most one value. Several rows may name the
// same key; the first one's mode counts.
struct RegRow {
  const wchar_t* key;                  // path under the script's root
  KeyMode mode = KeyMode::Normal;
  const wchar_t* valueName = nullptr;  // null: the key's default value
  const wchar_t* value = nullptr;      // null: the row only makes the key (REG_SZ otherwise)
};

struct RegScript {
  HKEY root;
  std::span<const RegRow> rows;
  bool failureIgnored = false;  // a failed script is undone and the registration goes on
};

struct Replacement {
  std::wstring name;  // without the percent signs
  std::wstring value;
};

struct ServerRegistration {
  std::span<const RegScript> scripts;
  std::vector<Replacement> replacements;  // MODULE (the module's path) is always added
  bool typeLibrary = false;               // the module's TYPELIB resource 1
};

// Scripts in order, then the type library, with the thread locale switched to
// the system default meanwhile.
HRESULT RegisterServer(const ServerRegistration& server);
// The type library, then the scripts in reverse order; keys already gone are
// no failure. The first failure is returned.
HRESULT UnregisterServer(const ServerRegistration& server);

// Runs the system's regsvr32 on a server DLL, silently, and waits for it;
// S_OK when it reported success.
HRESULT RunRegsvr32(const std::wstring& dllPath, bool unregister);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::wstring GuidString(REFGUID guid);

// %NAME% replaced for every listed name; other text stays as it is.
std::wstring ExpandReplacements(const wchar_t* text, std::span<const Replacement> replacements);

}  // namespace vxcom

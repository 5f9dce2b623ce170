/*
 * Finds the maker's audio endpoints under an MMDevices list by reading each endpoint's adapter
 * name from its Properties subkey. Each match's FXProperties key is opened, handed to the visitor
 * and closed afterwards. ReadFxValue reads the DWORD values that the visitors merge.
 */
#include "fx_endpoints.h"

#include <cwchar>

#include "fx_property_keys.h"

namespace {

constexpr DWORD kEndpointNameChars = 512;
constexpr DWORD kAdapterNameBytes = 1024;

HKEY OpenEndpointSubkey(HKEY endpoints, const wchar_t* endpoint, const wchar_t* subkey) {
  wchar_t path[kEndpointNameChars + 32];
  // Builds "endpoint\subkey". The 32 spare characters take the separator, the subkey name and the
  // terminator; swprintf cuts a longer path.
  std::swprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", endpoint, subkey);
  HKEY key;
  if (RegOpenKeyExW(endpoints, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

bool IsMakerEndpoint(HKEY endpoints, const wchar_t* endpoint) {
  HKEY props = OpenEndpointSubkey(endpoints, endpoint, L"Properties");
  if (!props) return false;
  // One wide character more than the byte size passed to the query, so the terminator written
  // below fits even when the value fills every byte.
  wchar_t adapter[kAdapterNameBytes / sizeof(wchar_t) + 1];
  DWORD size = kAdapterNameBytes;
  LONG rc = RegQueryValueExW(props, kEndpointAdapterNameValue, nullptr, nullptr, reinterpret_cast<BYTE*>(adapter),
                             &size);
  RegCloseKey(props);
  if (rc != ERROR_SUCCESS) return false;
  adapter[size / sizeof(wchar_t)] = L'\0';
  return std::wcsstr(adapter, L"Zintor") != nullptr;
}

}  // namespace

bool VisitMakerEndpoints(const wchar_t* endpointsKey, bool (*visit)(HKEY fxProperties, void* ctx), void* ctx) {
  HKEY endpoints;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, endpointsKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, &endpoints) !=
      ERROR_SUCCESS)
    return false;
  bool found = false;
  wchar_t name[kEndpointNameChars + 1];
  for (DWORD i = 0;; ++i) {
    DWORD length = kEndpointNameChars + 1;
    // Any enumeration failure ends the loop. That includes the normal end of the list, and also a
    // name longer than 512 characters, which returns ERROR_MORE_DATA.
    if (RegEnumKeyExW(endpoints, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!IsMakerEndpoint(endpoints, name)) continue;
    HKEY fx = OpenEndpointSubkey(endpoints, name, L"FXProperties");
    if (!fx) continue;
    // Every matching endpoint is visited; one contributing visit is enough to make the result
    // true.
    found |= visit(fx, ctx);
    RegCloseKey(fx);
  }
  RegCloseKey(endpoints);
  return found;
}

bool ReadFxValue(HKEY fxProperties, const wchar_t* name, uint32_t* out) {
  DWORD value;
  DWORD size = sizeof value;
  if (RegQueryValueExW(fxProperties, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      size != sizeof value)
    return false;
  *out = value;
  return true;
}

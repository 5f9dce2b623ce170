/*
 * Writes an APO class's entry under the audio engine's key in HKLM and removes it again, and pairs
 * that entry with the COM server registration. RegisterAPO turns each registration property into a
 * registry value. If any write fails, it deletes the whole key so that no partial entry is left.
 * The server-level pair orders the two steps so that a failure in the second undoes the first.
 */
#include "apo_registration.h"

#include <string>

namespace {

// Stores the 4 bytes of `value` as a REG_DWORD.
LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The byte count includes the terminator: "abc" is written as (3 + 1) × 2 = 8 bytes.
LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The bounded name: the record's arrays need not be terminated.
std::wstring Text(const WCHAR (&field)[256]) { return std::wstring(field, wcsnlen(field, 256)); }

// Each write runs only while every earlier one succeeded, so the first failing status is the one
// returned and nothing after it is written.
LSTATUS WriteProperties(HKEY key, const APO_REG_PROPERTIES& p) {
  const struct {
    const wchar_t* name;
    DWORD value;
  } numbers[] = {
      {L"MajorVersion", p.u32MajorVersion},
      {L"MinorVersion", p.u32MinorVersion},
      {L"Flags", static_cast<DWORD>(p.Flags)},
      {L"MinInputConnections", p.u32MinInputConnections},
      {L"MaxInputConnections", p.u32MaxInputConnections},
      {L"MinOutputConnections", p.u32MinOutputConnections},
      {L"MaxOutputConnections", p.u32MaxOutputConnections},
      {L"MaxInstances", p.u32MaxInstances},
      {L"NumAPOInterfaces", p.u32NumAPOInterfaces},
  };
  LSTATUS status = SetString(key, L"FriendlyName", Text(p.szFriendlyName));
  if (status == ERROR_SUCCESS) status = SetString(key, L"Copyright", Text(p.szCopyrightInfo));
  for (const auto& n : numbers) {
    if (status == ERROR_SUCCESS) status = SetDword(key, n.name, n.value);
  }
  // One string value per listed interface, APOInterface0 to APOInterface(n-1), read from the
  // trailing array for u32NumAPOInterfaces entries.
  for (UINT32 i = 0; i < p.u32NumAPOInterfaces && status == ERROR_SUCCESS; ++i) {
    status = SetString(key, (L"APOInterface" + std::to_wstring(i)).c_str(), vxcom::GuidString(p.iidAPOInterfaceList[i]));
  }
  return status;
}

}  // namespace

std::wstring ApoRegistrationKey(REFCLSID clsid) {
  return std::wstring(kApoRegistrationKey) + L"\\" + vxcom::GuidString(clsid);
}

// RegCreateKeyExW also opens a key that already exists, so registering again overwrites the values
// in place.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties) {
  if (!pProperties) return E_POINTER;
  std::wstring path = ApoRegistrationKey(pProperties->clsid);
  HKEY key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = WriteProperties(key, *pProperties);
  // The key is closed before the cleanup, so UnregisterAPO deletes a key this function no longer
  // holds open.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    UnregisterAPO(pProperties->clsid);
    return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

// RegDeleteTreeW empties the key of its subkeys and values, and RegDeleteKeyW then removes the key
// itself. A missing key at either step still counts as success.
HRESULT UnregisterAPO(REFCLSID clsid) {
  std::wstring path = ApoRegistrationKey(clsid);
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

// The audio engine's entry comes first. A failed COM registration removes it again, and the result
// of that removal is not checked.
HRESULT RegisterApoServer(const APO_REG_PROPERTIES& properties, const vxcom::ServerRegistration& server) {
  HRESULT hr = RegisterAPO(&properties);
  if (FAILED(hr)) return hr;
  hr = vxcom::RegisterServer(server);
  if (FAILED(hr)) UnregisterAPO(properties.clsid);
  return hr;
}

// When the COM removal fails, the audio engine's entry is left in place and that failure is
// returned.
HRESULT UnregisterApoServer(REFCLSID clsid, const vxcom::ServerRegistration& server) {
  HRESULT hr = vxcom::UnregisterServer(server);
  if (FAILED(hr)) return hr;
  return UnregisterAPO(clsid);
}

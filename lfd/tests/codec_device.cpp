/*
 * Creates or reopens the media-class device instance kCodecDeviceId\kCodecInstanceId, then resets
 * the zt710x subkey of its driver key. The subkey is deleted on each call, and it is recreated
 * holding only the raw ExitVerbs bytes when exitVerbs is non-null.
 */
#include "codec_device.h"

#include <initguid.h>
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <string>

bool MakeCodecDevice(const uint32_t* exitVerbs, size_t exitVerbCount) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_MEDIA, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  const std::wstring instance = std::wstring(kCodecDeviceId) + L"\\" + kCodecInstanceId;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  // An existing instance is opened first, so repeated calls reuse it; only a missing one is
  // created and registered.
  bool made = SetupDiOpenDeviceInfoW(set, instance.c_str(), nullptr, 0, &device) ||
              (SetupDiCreateDeviceInfoW(set, instance.c_str(), &GUID_DEVCLASS_MEDIA, nullptr, nullptr, 0, &device) &&
               SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr));
  HKEY driverKey = made ? SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr)
                        : static_cast<HKEY>(INVALID_HANDLE_VALUE);
  SetupDiDestroyDeviceInfoList(set);
  if (driverKey == INVALID_HANDLE_VALUE) return false;
  // Deleting first means a nullptr call leaves no parameters behind from an earlier call.
  RegDeleteTreeW(driverKey, L"zt710x");
  bool written = true;
  if (exitVerbs) {
    HKEY parameters;
    written = RegCreateKeyExW(driverKey, L"zt710x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters, nullptr) ==
                  ERROR_SUCCESS &&
              RegSetValueExW(parameters, L"ExitVerbs", 0, REG_BINARY, reinterpret_cast<const BYTE*>(exitVerbs),
                             static_cast<DWORD>(exitVerbCount * sizeof(uint32_t))) == ERROR_SUCCESS;
    if (written) RegCloseKey(parameters);
  }
  RegCloseKey(driverKey);
  return written;
}

// An endpoint notification client that hears only property changes, the one
// event every effect here acts on; the device events are accepted and ignored.
#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

struct CVXPropertyNotificationClient : public IMMNotificationClient {
  STDMETHODIMP OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP OnDeviceAdded(LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
};

// The audio engine's registration of APO classes, and the whole registration
// of an APO server module: the audio engine's entry first, then the COM
// scripts and type library, all undone when a later step fails.
#pragma once

#include <windows.h>

#include "apo_interfaces.h"
#include "com_registration.h"

// HKLM "SOFTWARE\Classes\AudioEngine\AudioProcessingObjects" and the key of
// one class below it.
constexpr wchar_t kApoRegistrationKey[] = L"SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects";
std::wstring ApoRegistrationKey(REFCLSID clsid);

// Writes the class's key with the registration properties as values; a
// failed write removes the key again.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties);
// Deletes the class's key; a class that is not registered is no failure.
HRESULT UnregisterAPO(REFCLSID clsid);

HRESULT RegisterApoServer(const APO_REG_PROPERTIES& properties, const vxcom::ServerRegistration& server);
// The COM registration, then, when that succeeded, the audio engine's entry.
HRESULT UnregisterApoServer(REFCLSID clsid, const vxcom::ServerRegistration& server);

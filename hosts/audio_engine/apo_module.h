// The two ways the audio engine comes by an APO object: through COM after the
// DLL registered itself (regsvr32), or straight from the DLL's class object.
#pragma once

#include <windows.h>

#include <string>

#include "apo_interfaces.h"
#include "com_registration.h"

// CoCreateInstance of a registered class, in process.
HRESULT CreateRegisteredApo(REFCLSID clsid, IAudioProcessingObject** apo);

// A DLL loaded by path and asked for its class objects.
class CVXApoModule {
 public:
  CVXApoModule() = default;
  ~CVXApoModule();  // frees the DLL: release its objects first
  CVXApoModule(const CVXApoModule&) = delete;
  CVXApoModule& operator=(const CVXApoModule&) = delete;

  HRESULT Load(const std::wstring& dllPath);
  HRESULT Create(REFCLSID clsid, IAudioProcessingObject** apo);
  // The DLL's DllCanUnloadNow.
  HRESULT CanUnloadNow();

 private:
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

  HMODULE m_module = nullptr;
  GetClassObjectFn m_getClassObject = nullptr;
  CanUnloadNowFn m_canUnloadNow = nullptr;
};

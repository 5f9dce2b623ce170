// The capture effect's module: its class table and its registration.
#include <windows.h>

#include "apo_registration.h"
#include "capture_apo.h"
#include "capture_apo_registration.h"
#include "class_factory.h"

namespace {
const vxcom::ClassEntry kClasses[] = {{&CLSID_VXAudioAPOLFX, &CVXAudioAPOLFX::Create}};
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return vxcom::GetClassObject(kClasses, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

STDAPI DllRegisterServer() { return RegisterApoServer(RegProperties, CaptureApoServer()); }

STDAPI DllUnregisterServer() { return UnregisterApoServer(CLSID_VXAudioAPOLFX, CaptureApoServer()); }

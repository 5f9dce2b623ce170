// The capture effect's module: its class table, its start-up and its
// registration.
#include <windows.h>

#include "apo_registration.h"
#include "capture_apo.h"
#include "capture_apo_module.h"
#include "capture_apo_registration.h"

namespace {
const vxcom::ClassEntry kClasses[] = {{&CLSID_VXAudioAPOLFX, &CVXAudioAPOLFX::Create}};
#ifdef VX_CAPTURE_MODULE_CANNOT_START
// A test build whose start-up fails, as the platform's never does here.
BOOL NoLock(CRITICAL_SECTION*) { return FALSE; }
CVXAudioAPODllModule g_module(kClasses, NoLock);
#else
CVXAudioAPODllModule g_module(kClasses);
#endif
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  DisableThreadLibraryCalls(instance);
  return g_module.Start() ? TRUE : FALSE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return g_module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

STDAPI DllRegisterServer() { return RegisterApoServer(RegProperties, CaptureApoServer()); }

STDAPI DllUnregisterServer() { return UnregisterApoServer(CLSID_VXAudioAPOLFX, CaptureApoServer()); }

// The test APO's module: its class table and its registration.
#include <windows.h>

#include <olectl.h>

#include "apo_registration.h"
#include "class_factory.h"
#include "gain_apo.h"

namespace {
// The module's only class. GetClassObject matches a CLSID against this table and returns a factory
// that calls Create for each instance.
const vxcom::ClassEntry kClasses[] = {{&CLSID_VXGainApo, &CVXGainApo::Create}};
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return vxcom::GetClassObject(kClasses, rclsid, riid, ppv);
}

// S_OK only while the module lock count is zero.
STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

STDAPI DllRegisterServer() { return RegisterApoServer(kGainApoRegProperties, GainApoServer()); }

STDAPI DllUnregisterServer() { return UnregisterApoServer(CLSID_VXGainApo, GainApoServer()); }

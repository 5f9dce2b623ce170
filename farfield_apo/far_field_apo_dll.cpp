// The DistVoxFx module: its class table and its registration.
#include <windows.h>

#include "apo_registration.h"
#include "class_factory.h"
#include "far_field_apo_lfx.h"

namespace {
// Each entry pairs a class ID with the function that creates it.
const vxcom::ClassEntry kClasses[] = {{&CLSID_FarFieldAPOLFX, &CFarFieldAPOLFX::Create}};
}

// Hands out the factory for a class listed in kClasses.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return vxcom::GetClassObject(kClasses, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

// Registration and unregistration both use the scripts FarFieldServer builds.
STDAPI DllRegisterServer() { return RegisterApoServer(kFarFieldRegProperties, FarFieldServer()); }

STDAPI DllUnregisterServer() { return UnregisterApoServer(CLSID_FarFieldAPOLFX, FarFieldServer()); }

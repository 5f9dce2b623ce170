// The render effect's module: its class table and its registration.
#include <windows.h>

#include "apo_registration.h"
#include "audio_apo_gfx.h"
#include "class_factory.h"
#include "render_apo_registration.h"

namespace {
// The module's only class: the render effect's class ID paired with CVXAudioAPOGFX::Create, the
// table DllGetClassObject passes on.
const vxcom::ClassEntry kClasses[] = {{&CLSID_VXAudioAPOGFX, &CVXAudioAPOGFX::Create}};
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return vxcom::GetClassObject(kClasses, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

// Registers from kRenderApoRegProperties; unregistering below needs only the class ID, with the
// same RenderApoServer() value.
STDAPI DllRegisterServer() { return RegisterApoServer(kRenderApoRegProperties, RenderApoServer()); }

STDAPI DllUnregisterServer() { return UnregisterApoServer(CLSID_VXAudioAPOGFX, RenderApoServer()); }

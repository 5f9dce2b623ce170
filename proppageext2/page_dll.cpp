// A page deliverable's module: its one class and its registration.
#include <windows.h>

#include "audio_prop_page.h"
#include "class_factory.h"
#include "page_registration.h"

namespace {
// The one class this module serves: CreateAudioPropPage under the deliverable's CLSID.
const vxcom::ClassEntry kClasses[] = {{&g_propPageDeliverable.clsid, &CreateAudioPropPage}};
}

// Any CLSID not in kClasses is left for vxcom to refuse.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return vxcom::GetClassObject(kClasses, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return vxcom::CanUnloadNow(); }

// Both registration entry points build the registry scripts fresh on each call.
STDAPI DllRegisterServer() { return RegisterPageServer(); }

STDAPI DllUnregisterServer() { return UnregisterPageServer(); }

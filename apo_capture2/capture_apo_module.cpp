/*
 * Holds the module's critical section, which is made once at process attach. Class-object lookups
 * run under that section, and each lookup before a successful Start fails with E_UNEXPECTED.
 */
#include "capture_apo_module.h"

CVXAudioAPODllModule::CVXAudioAPODllModule(std::span<const vxcom::ClassEntry> classTable, LockMaker maker)
    : classes(classTable), makeLock(maker) {}

CVXAudioAPODllModule::~CVXAudioAPODllModule() {
  if (started) DeleteCriticalSection(&section);
}

BOOL CVXAudioAPODllModule::MakeLock(CRITICAL_SECTION* s) { return InitializeCriticalSectionAndSpinCount(s, 0); }

bool CVXAudioAPODllModule::Start() {
  // A failed start can be retried; a successful one is never repeated.
  if (!started) started = makeLock(&section) != FALSE;
  return started;
}

HRESULT CVXAudioAPODllModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!started) {
    if (ppv) *ppv = nullptr;
    return E_UNEXPECTED;
  }
  EnterCriticalSection(&section);
  const HRESULT hr = vxcom::GetClassObject(classes, rclsid, riid, ppv);
  LeaveCriticalSection(&section);
  return hr;
}

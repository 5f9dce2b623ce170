// The capture effect's module state: its start-up at process attach and the
// class lookup of DllGetClassObject, which needs it.
#pragma once

#include <windows.h>

#include <span>

#include "class_factory.h"

class CVXAudioAPODllModule {
 public:
  // Makes the module's critical section; the platform's by default.
  using LockMaker = BOOL (*)(CRITICAL_SECTION* section);

  explicit CVXAudioAPODllModule(std::span<const vxcom::ClassEntry> classes, LockMaker makeLock = MakeLock);
  ~CVXAudioAPODllModule();
  CVXAudioAPODllModule(const CVXAudioAPODllModule&) = delete;
  CVXAudioAPODllModule& operator=(const CVXAudioAPODllModule&) = delete;

  // Process attach; false when the module could not initialise, and the
  // loader is then to refuse the DLL.
  bool Start();
  // E_UNEXPECTED (a non-null *ppv set to null) while the module has not
  // started; otherwise the class factory's lookup, under the module's
  // critical section.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

 private:
  static BOOL MakeLock(CRITICAL_SECTION* section);

  std::span<const vxcom::ClassEntry> classes;
  LockMaker makeLock;
  CRITICAL_SECTION section{};
  bool started = false;
};

// The count that decides whether a COM server module may be unloaded: live
// objects and LockServer locks. Each module (DLL or program) that links the
// kit has its own.
#pragma once

#include <windows.h>

#include <string>

namespace vxcom {

void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

// The module (DLL or program) this code is linked into, and its full path.
HMODULE ModuleHandle();
std::wstring ModulePath();

}  // namespace vxcom

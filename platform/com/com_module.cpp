/*
 * Keeps this module's atomic lock count, and finds the module's handle and file path from the
 * address of its own code.
 */
#include "com_module.h"

#include <atomic>

namespace vxcom {
namespace {
std::atomic<long> g_locks{0};
}

void ModuleLock() { g_locks.fetch_add(1); }
void ModuleUnlock() { g_locks.fetch_sub(1); }
long ModuleLockCount() { return g_locks.load(); }

HMODULE ModuleHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleHandle), &module);
  return module;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(ModuleHandle(), path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the name was cut off, so the buffer doubles (260,
    // 520, 1040) until it fits.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vxcom

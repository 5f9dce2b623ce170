// Loading and unloading the library as an application does with
// LoadLibrary: nothing is built while the loader runs it, its settings
// objects come with the first call, and from then on it stays loaded, since
// their threads run its code.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "vxzl_access.h"

namespace {

#ifdef _WIN64
constexpr wchar_t kLibrary[] = L"VXZLAccess64.dll";
#else
constexpr wchar_t kLibrary[] = L"VXZLAccess.dll";
#endif

int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

using Read = int(VX_CALL*)();

}  // namespace

TEST(LibraryLoading, ObjectsComeWithTheFirstCallAndKeepTheLibraryLoaded) {
  const int before = ThreadsOfThisProcess();
  HMODULE library = LoadLibraryW(kLibrary);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ThreadsOfThisProcess(), before) << "loading started threads";
  // Unused, it unloads as any library does.
  FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);

  library = LoadLibraryW(kLibrary);
  ASSERT_NE(library, nullptr);
  auto getStillvox = reinterpret_cast<Read>(reinterpret_cast<void*>(GetProcAddress(library, "VXGetStillvox")));
  ASSERT_NE(getStillvox, nullptr);
  getStillvox();
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2) << "the two settings objects' notify threads";
  FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleW(kLibrary), library) << "unloaded under its running threads";
  getStillvox();
}

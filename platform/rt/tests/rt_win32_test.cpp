// The answers given where a system lacks the newer calls match the calls
// themselves, which Wine has.
#include "rt_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TempFile {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  TempFile() {
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"vxr", 0, name);
    path = name;
    handle = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~TempFile() {
    CloseHandle(handle);
    DeleteFileW(path.c_str());
  }
};

DWORD WINAPI Park(LPVOID event) {
  WaitForSingleObject(event, INFINITE);
  return 0;
}

}  // namespace

TEST(RtWin32, ThreadIdOfAnotherThreadAndOfThisOne) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, Park, release, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(vxrt::detail::ThreadIdByQuery(thread), id);
  EXPECT_EQ(vxrt::ThreadIdOfHandle(thread), id);
  EXPECT_EQ(vxrt::detail::ThreadIdByQuery(GetCurrentThread()), GetCurrentThreadId());
  SetEvent(release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(release);
  EXPECT_EQ(vxrt::detail::ThreadIdByQuery(nullptr), 0u);
}

// A fresh file in the temporary folder, and this program's own image, which
// under Wine lies on another drive.
TEST(RtWin32, FinalPathByObjectNameAsTheSystemWritesIt) {
  TempFile temp;
  ASSERT_NE(temp.handle, INVALID_HANDLE_VALUE);
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  HANDLE image = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(image, INVALID_HANDLE_VALUE);
  for (HANDLE file : {temp.handle, image}) {
    wchar_t expected[MAX_PATH + 8];
    const DWORD n = GetFinalPathNameByHandleW(file, expected, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ASSERT_GT(n, 0u);
    SCOPED_TRACE(testing::Message() << "file " << std::wstring(expected, n).c_str());
    wchar_t path[MAX_PATH + 8];
    EXPECT_EQ(vxrt::detail::FinalPathByObjectName(file, path, MAX_PATH + 8), n);
    EXPECT_STREQ(path, expected);
    EXPECT_EQ(vxrt::FinalPathOfHandle(file, path, MAX_PATH + 8), n);
    EXPECT_STREQ(path, expected);
    // Too small: the size needed, terminator included.
    EXPECT_EQ(vxrt::detail::FinalPathByObjectName(file, path, n), n + 1);
  }
  CloseHandle(image);
  wchar_t path[MAX_PATH + 8];
  EXPECT_EQ(vxrt::detail::FinalPathByObjectName(INVALID_HANDLE_VALUE, path, MAX_PATH + 8), 0u);
}

TEST(RtWin32, TickCountContinuesAcrossItsWrapAndNeverGoesBack) {
  const struct {
    const char* name;
    uint32_t now;
    uint64_t last;
    uint64_t expected;
  } cases[] = {
      {"forward", 1500, 1000, 1500},
      {"same", 1000, 1000, 1000},
      {"forward in a later lap", 7, (3ull << 32) | 5, (3ull << 32) | 7},
      {"across the wrap", 16, (1ull << 32) - 16, (1ull << 32) + 16},
      {"a reading a racing caller overtook", 990, (2ull << 32) | 1000, (2ull << 32) | 1000},
      {"an overtaken reading just before the wrap", 0xFFFFFFF0u, (1ull << 32) | 8, (1ull << 32) | 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vxrt::detail::ExtendTickCount(c.now, c.last), c.expected);
  }
  const uint64_t first = vxrt::detail::TickCount64FromTickCount();
  EXPECT_GE(vxrt::detail::TickCount64FromTickCount(), first);
}

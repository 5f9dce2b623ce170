// The answers given where a system lacks the newer calls match the calls
// themselves, which Wine has.
#include "rt_win32.h"

#include <gtest/gtest.h>

#include <atomic>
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

// Each reading is taken after the last count was read, so the 32-bit count
// has moved forward by the wrapped difference, however far that is.
TEST(RtWin32, TickCountMovesOnByTheWrappedDifference) {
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
      {"just under half a lap", 0x7FFFFFFFu + 1000, 1000, 0x7FFFFFFFull + 1000},
      {"half a lap", 0x80000000u + 1000, 1000, 0x80000000ull + 1000},
      {"more than half a lap", 0xC0000000u, 5, 0xC0000000ull},
      {"more than half a lap, across the wrap", 0x80000000u, (2ull << 32) | 0xF0000000u,
       (3ull << 32) | 0x80000000u},
      {"all but one ms of a lap", 999, (2ull << 32) | 1000, (3ull << 32) | 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vxrt::detail::ExtendTickCount(c.now, c.last), c.expected);
  }
  const uint64_t first = vxrt::detail::TickCount64FromTickCount();
  EXPECT_GE(vxrt::detail::TickCount64FromTickCount(), first);
}

namespace {

std::atomic<uint64_t> gSharedTick{0};
uint32_t gTickNow = 0;
int gTickReads = 0;

uint32_t ReadTick() {
  ++gTickReads;
  return gTickNow;
}

// The first reading is overtaken: another caller reads the count 5 ms later
// and publishes it before this caller's exchange.
uint32_t ReadOvertakenOnce() {
  const uint32_t now = ReadTick();
  if (gTickReads == 1) {
    gTickNow += 5;
    vxrt::detail::AdvanceTickCount(gSharedTick, ReadTick);
  }
  return now;
}

}  // namespace

// A reading that a racing caller overtook is read again, not taken for one a
// lap later.
TEST(RtWin32, TickCountOvertakenByAnotherCallerReadsAgain) {
  const struct {
    const char* name;
    uint64_t last;
    uint32_t now;
  } cases[] = {
      {"within a lap", (1ull << 32) | 1000, 1010},
      {"across the wrap", (1ull << 32) - 20, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gSharedTick = c.last;
    gTickNow = c.now;
    gTickReads = 0;
    const uint64_t expected = c.last + static_cast<uint32_t>(c.now + 5 - static_cast<uint32_t>(c.last));
    EXPECT_EQ(vxrt::detail::AdvanceTickCount(gSharedTick, ReadOvertakenOnce), expected);
    EXPECT_EQ(gSharedTick.load(), expected);
    EXPECT_EQ(gTickReads, 3) << "the overtaken caller reads the count again";
  }
  gSharedTick = 0;
  gTickNow = 77;
  EXPECT_EQ(vxrt::detail::AdvanceTickCount(gSharedTick, ReadTick), 77u) << "the first reading starts the count";
}

// Win32 calls that the oldest supported systems lack, looked up at run time
// and answered the same way where they are missing.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace vxrt {

// The id of the thread behind a handle (GetThreadId); 0 when unknown.
DWORD ThreadIdOfHandle(HANDLE thread);

// The DOS path the open file is reached by, as GetFinalPathNameByHandleW with
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS gives it: the characters written, or
// the size needed (with the terminator) when `size` is too small, or 0.
DWORD FinalPathOfHandle(HANDLE file, wchar_t* path, DWORD size);

namespace detail {

// The fallbacks themselves, for systems without the newer calls.
DWORD ThreadIdByQuery(HANDLE thread);
DWORD FinalPathByObjectName(HANDLE file, wchar_t* path, DWORD size);
uint64_t TickCount64FromTickCount();
// The 64-bit count that a 32-bit reading `now`, taken after `last` was
// read, continues: forward by the wrapped difference, across a wrap too.
uint64_t ExtendTickCount(uint32_t now, uint64_t last);
// `count` advanced by a reading of `read` and returned, forward only however
// many callers race; 0 in `count` stands for no reading yet.
uint64_t AdvanceTickCount(std::atomic<uint64_t>& count, uint32_t (*read)());

}  // namespace detail
}  // namespace vxrt

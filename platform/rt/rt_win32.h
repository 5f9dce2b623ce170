// Win32 calls that the oldest supported systems lack, looked up at run time
// and answered the same way where they are missing.
#pragma once

#include <windows.h>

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
// The 64-bit count that a 32-bit reading `now` continues after `last`:
// forward across a wrap, never back for a reading a racing caller overtook.
uint64_t ExtendTickCount(uint32_t now, uint64_t last);

}  // namespace detail
}  // namespace vxrt

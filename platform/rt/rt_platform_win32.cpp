// Win32 implementation of the layer.
#include "rt_internal.h"
#include "rt_platform.h"
#include "rt_sections.h"
#include "rt_win32.h"

#include <windows.h>
#include <sys/timeb.h>
#include <winternl.h>

#include <atomic>
#include <cwchar>

namespace vxrt {
namespace {

HANDLE AsHandle(Thread* thread) { return reinterpret_cast<HANDLE>(thread); }
HANDLE AsHandle(Event* event) { return reinterpret_cast<HANDLE>(event); }

DWORD Timeout(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  // Through a plain function pointer type, which converts without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The system's own function where it has one, else the fallback; looked up
// once, without a lock, so that a real-time caller never meets the loader.
template <typename Fn>
Fn Resolved(std::atomic<Fn>& cache, const wchar_t* module, const char* name, Fn fallback) {
  Fn fn = cache.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = Lookup<Fn>(::GetModuleHandleW(module), name);
    if (fn == nullptr) fn = fallback;
    cache.store(fn, std::memory_order_release);
  }
  return fn;
}

using TickCount64Fn = ULONGLONG(WINAPI*)();
using ThreadIdFn = DWORD(WINAPI*)(HANDLE);
using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using NtQueryFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using Ftime64Fn = void(__cdecl*)(__timeb64*);

std::atomic<TickCount64Fn> gTickCount64{nullptr};
std::atomic<ThreadIdFn> gThreadId{nullptr};
std::atomic<FinalPathFn> gFinalPath{nullptr};
std::atomic<Ftime64Fn> gFtime64{nullptr};
std::atomic<uint64_t> gLastTick{0};  // 0: no reading yet

ULONGLONG WINAPI TickCount64Fallback() { return detail::TickCount64FromTickCount(); }
DWORD WINAPI ThreadIdFallback(HANDLE thread) { return detail::ThreadIdByQuery(thread); }
DWORD WINAPI FinalPathFallback(HANDLE file, LPWSTR path, DWORD size, DWORD) {
  return detail::FinalPathByObjectName(file, path, size);
}

// The same clock as the run-time library's, which reads the system time.
void __cdecl Ftime64Fallback(__timeb64* now) {
  FILETIME file;
  ::GetSystemTimeAsFileTime(&file);
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks from 1601
  const uint64_t ticks = ((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) - kTicksTo1970;
  *now = __timeb64{};
  now->time = static_cast<__time64_t>(ticks / 10000000u);
  now->millitm = static_cast<unsigned short>(ticks / 10000u % 1000u);
}

ULONGLONG WINAPI TickCount64() {
  return Resolved(gTickCount64, L"kernel32.dll", "GetTickCount64", TickCount64Fallback)();
}

NtQueryFn NtQuery(const char* name) { return Lookup<NtQueryFn>(::GetModuleHandleW(L"ntdll.dll"), name); }

// The native layouts of the two answers read below.
struct ThreadBasicInformation {
  LONG exitStatus;
  void* tebBaseAddress;
  HANDLE uniqueProcess;
  HANDLE uniqueThread;
  ULONG_PTR affinityMask;
  LONG priority;
  LONG basePriority;
};
constexpr int kThreadBasicInformation = 0;
constexpr int kObjectNameInformation = 1;

// Copies "\\?\" + drive + rest, as the newer call writes it.
DWORD WriteDosPath(const wchar_t* drive, const wchar_t* rest, size_t restLength, wchar_t* path, DWORD size) {
  const size_t length = 4 + 2 + restLength;
  if (length + 1 > size) return static_cast<DWORD>(length + 1);
  std::wmemcpy(path, L"\\\\?\\", 4);
  std::wmemcpy(path + 4, drive, 2);
  std::wmemcpy(path + 6, rest, restLength);
  path[length] = L'\0';
  return static_cast<DWORD>(length);
}

}  // namespace

DWORD ThreadIdOfHandle(HANDLE thread) {
  return Resolved(gThreadId, L"kernel32.dll", "GetThreadId", ThreadIdFallback)(thread);
}

DWORD FinalPathOfHandle(HANDLE file, wchar_t* path, DWORD size) {
  return Resolved(gFinalPath, L"kernel32.dll", "GetFinalPathNameByHandleW", FinalPathFallback)(
      file, path, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

namespace detail {

DWORD ThreadIdByQuery(HANDLE thread) {
  const NtQueryFn query = NtQuery("NtQueryInformationThread");
  ThreadBasicInformation info{};
  if (query == nullptr || query(thread, kThreadBasicInformation, &info, sizeof info, nullptr) < 0) return 0;
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(info.uniqueThread));
}

// The object manager names the file by its device ("\Device\...\x"),
// or, on some systems, already by its drive ("\??\C:\x").
DWORD FinalPathByObjectName(HANDLE file, wchar_t* path, DWORD size) {
  const NtQueryFn query = NtQuery("NtQueryObject");
  alignas(8) BYTE answer[sizeof(UNICODE_STRING) + (MAX_PATH + 64) * sizeof(wchar_t)];
  ULONG returned = 0;
  if (query == nullptr || query(file, kObjectNameInformation, answer, sizeof answer, &returned) < 0) return 0;
  const UNICODE_STRING& name = *reinterpret_cast<const UNICODE_STRING*>(answer);
  const size_t length = name.Length / sizeof(wchar_t);
  if (length > 6 && std::wcsncmp(name.Buffer, L"\\??\\", 4) == 0 && name.Buffer[5] == L':') {
    return WriteDosPath(name.Buffer + 4, name.Buffer + 6, length - 6, path, size);
  }
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t drive[3] = {letter, L':', L'\0'};
    wchar_t device[MAX_PATH];
    if (::QueryDosDeviceW(drive, device, MAX_PATH) == 0) continue;
    const size_t deviceLength = std::wcslen(device);
    if (deviceLength < length && std::wcsncmp(name.Buffer, device, deviceLength) == 0 &&
        name.Buffer[deviceLength] == L'\\') {
      return WriteDosPath(drive, name.Buffer + deviceLength, length - deviceLength, path, size);
    }
  }
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  return 0;
}

uint64_t ExtendTickCount(uint32_t now, uint64_t last) { return last + (now - static_cast<uint32_t>(last)); }

// Every reading is taken after the count it extends was loaded, so it is
// never older than the reading behind that count; a count another caller
// published meanwhile fails the exchange and is extended by a new reading.
uint64_t AdvanceTickCount(std::atomic<uint64_t>& count, uint32_t (*read)()) {
  uint64_t last = count.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t now = read();
    const uint64_t next = last == 0 ? now : ExtendTickCount(now, last);
    if (next == last ||
        count.compare_exchange_strong(last, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return next;
    }
  }
}

uint64_t TickCount64FromTickCount() {
  return AdvanceTickCount(gLastTick, [] { return static_cast<uint32_t>(::GetTickCount()); });
}

}  // namespace detail

// The statically linked run-time libraries import GetTickCount64 by name,
// which systems before Vista lack: this pointer takes the import's place, so
// that their calls go through the same lookup.
extern "C" {
#if defined(_WIN64)
extern TickCount64Fn const vxImportTickCount64 __asm__("__imp_GetTickCount64");
#else
extern TickCount64Fn const vxImportTickCount64 __asm__("__imp__GetTickCount64@0");
#endif
TickCount64Fn const vxImportTickCount64 = TickCount64;
}

namespace {

// Owned by the new thread, which releases it once it has read it.
struct ThreadStart {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI ThreadEntry(LPVOID param) {
  ThreadStart start = *static_cast<ThreadStart*>(param);
  delete static_cast<ThreadStart*>(param);
  start.proc(start.arg);
  return 0;
}

}  // namespace

Thread* ThreadCreate(ThreadProc proc, void* arg, bool suspended) {
  auto* start = new ThreadStart{proc, arg};
  HANDLE handle = ::CreateThread(nullptr, 0, ThreadEntry, start, suspended ? CREATE_SUSPENDED : 0, nullptr);
  if (handle == nullptr) {
    delete start;
    return nullptr;
  }
  return reinterpret_cast<Thread*>(handle);
}

bool ThreadSetPriority(Thread* thread, ThreadPriority priority) {
  int level = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case ThreadPriority::BelowNormal: level = THREAD_PRIORITY_BELOW_NORMAL; break;
    case ThreadPriority::Normal: level = THREAD_PRIORITY_NORMAL; break;
    case ThreadPriority::Highest: level = THREAD_PRIORITY_HIGHEST; break;
    case ThreadPriority::TimeCritical: level = THREAD_PRIORITY_TIME_CRITICAL; break;
  }
  return thread != nullptr && ::SetThreadPriority(AsHandle(thread), level) != FALSE;
}

bool ThreadResume(Thread* thread) {
  return thread != nullptr && ::ResumeThread(AsHandle(thread)) != static_cast<DWORD>(-1);
}

bool ThreadJoin(Thread* thread, int timeoutMs) {
  return thread != nullptr && ::WaitForSingleObject(AsHandle(thread), Timeout(timeoutMs)) == WAIT_OBJECT_0;
}

void ThreadClose(Thread* thread) {
  if (thread != nullptr) {
    ::CloseHandle(AsHandle(thread));
  }
}

Event* EventCreate(bool initiallySet) {
  return reinterpret_cast<Event*>(::CreateEventW(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr));
}

void EventSet(Event* event) { ::SetEvent(AsHandle(event)); }

void EventReset(Event* event) { ::ResetEvent(AsHandle(event)); }

bool EventWait(Event* event, int timeoutMs) {
  return ::WaitForSingleObject(AsHandle(event), Timeout(timeoutMs)) == WAIT_OBJECT_0;
}

int EventWaitEither(Event* first, Event* second, int timeoutMs) {
  HANDLE handles[2] = {AsHandle(first), AsHandle(second)};
  DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, Timeout(timeoutMs));
  if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
    return static_cast<int>(result - WAIT_OBJECT_0);
  }
  return kWaitTimeout;
}

void EventClose(Event* event) {
  if (event != nullptr) {
    ::CloseHandle(AsHandle(event));
  }
}

int64_t PerfCounter() {
  LARGE_INTEGER count;
  ::QueryPerformanceCounter(&count);
  return count.QuadPart;
}

int64_t PerfFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

WallTime WallClock() {
  __timeb64 now;
  Resolved(gFtime64, L"msvcrt.dll", "_ftime64", Ftime64Fallback)(&now);
  return WallTime{static_cast<int64_t>(now.time), static_cast<int32_t>(now.millitm)};
}

uint64_t MonotonicMs() { return TickCount64(); }

void SleepMs(int ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

void* GeneralAlloc(size_t size) {
  if (!detail::TakeGeneralHeapGrant()) {
    return nullptr;
  }
  return ::LocalAlloc(LMEM_ZEROINIT, size);
}

void GeneralFree(void* block) {
  if (block != nullptr) {
    ::LocalFree(block);
  }
}

namespace detail {
namespace {

using AertAllocate = HRESULT(WINAPI*)(size_t size, void** block);
using AertFree = HRESULT(WINAPI*)(void* block);

AertAllocate gAertAllocate = nullptr;
AertFree gAertFree = nullptr;

VX_RT_CODE bool NativeAllocate(size_t size, void** block) {
  *block = nullptr;
  return gAertAllocate(size, block) == S_OK && *block != nullptr;
}

VX_RT_CODE void NativeFree(void* block) { gAertFree(block); }

const NativeRtHeap* LookupNativeRtHeap() {
  HMODULE module = ::GetModuleHandleW(L"audioeng.dll");
  if (module == nullptr) {
    // System folder only, so that no copy beside the host can stand in.
    module = ::LoadLibraryExW(L"audioeng.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (module == nullptr) {
    return nullptr;
  }
  gAertAllocate = Lookup<AertAllocate>(module, "AERT_Allocate");
  gAertFree = Lookup<AertFree>(module, "AERT_Free");
  if (gAertAllocate == nullptr || gAertFree == nullptr) {
    return nullptr;
  }
  static const NativeRtHeap heap{NativeAllocate, NativeFree};
  return &heap;
}

}  // namespace

VX_RT_CODE const NativeRtHeap* FindNativeRtHeap() {
  // The module stays loaded for the process's life: its blocks may outlive any owner.
  static const NativeRtHeap* const heap = LookupNativeRtHeap();
  return heap;
}

}  // namespace detail
}  // namespace vxrt

// Win32 implementation of the layer.
#include "rt_internal.h"
#include "rt_platform.h"
#include "rt_sections.h"

#include <windows.h>
#include <sys/timeb.h>

namespace vxrt {
namespace {

HANDLE AsHandle(Thread* thread) { return reinterpret_cast<HANDLE>(thread); }
HANDLE AsHandle(Event* event) { return reinterpret_cast<HANDLE>(event); }

DWORD Timeout(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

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
  _ftime64(&now);
  return WallTime{static_cast<int64_t>(now.time), static_cast<int32_t>(now.millitm)};
}

uint64_t MonotonicMs() { return ::GetTickCount64(); }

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

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  // Through a plain function pointer type, which converts without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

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

// The few operating-system services the portable code needs: threads with a
// priority, manual-reset events, clocks, the general heap and the audio
// engine's real-time heap. One Win32 implementation, one POSIX implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxrt {

// ---- Threads ---------------------------------------------------------------

struct Thread;  // opaque; one handle per created thread

using ThreadProc = void (*)(void* arg);

enum class ThreadPriority { BelowNormal, Normal, Highest, TimeCritical };

// Starts proc(arg) on a new thread; with suspended set it runs only once
// ThreadResume is called. Null when the thread cannot be created.
Thread* ThreadCreate(ThreadProc proc, void* arg, bool suspended);

// POSIX schedulers without real-time rights keep the default priority; the
// call still succeeds there, as priority is advice, not a contract.
bool ThreadSetPriority(Thread* thread, ThreadPriority priority);

// Lets a suspended thread run; false when it cannot be started.
bool ThreadResume(Thread* thread);

// Waits for the thread to end; timeoutMs < 0 waits without limit. True when
// the thread has ended.
bool ThreadJoin(Thread* thread, int timeoutMs);

// Releases the handle. A thread still running goes on and releases its own
// resources when it ends. Null is ignored.
void ThreadClose(Thread* thread);

// ---- Manual-reset events ---------------------------------------------------

struct Event;  // opaque

constexpr int kWaitTimeout = -1;
constexpr int kWaitInfinite = -1;

Event* EventCreate(bool initiallySet);
void EventSet(Event* event);
void EventReset(Event* event);
// True when the event is set within timeoutMs (kWaitInfinite: no limit).
bool EventWait(Event* event, int timeoutMs);
// 0 when `first` is set, 1 when `second` is set (the first wins when both
// are), kWaitTimeout when neither is set within timeoutMs.
int EventWaitEither(Event* first, Event* second, int timeoutMs);
// Null is ignored.
void EventClose(Event* event);

// ---- Clocks ----------------------------------------------------------------

// High-resolution monotonic counter and its ticks per second.
int64_t PerfCounter();
int64_t PerfFrequency();

// The calendar clock, as the C run-time's _ftime gives it.
struct WallTime {
  int64_t seconds;       // since 1970-01-01 UTC
  int32_t milliseconds;  // 0..999
};
WallTime WallClock();

// Milliseconds since an arbitrary start; never goes back. Its resolution is
// the system clock tick on Windows.
uint64_t MonotonicMs();

void SleepMs(int ms);

// ---- General heap (zero-filled) ----------------------------------------------

// LocalAlloc(LMEM_ZEROINIT) on Windows, calloc elsewhere; null on failure.
void* GeneralAlloc(size_t size);
void GeneralFree(void* block);  // null is ignored

// ---- The audio engine's real-time heap ---------------------------------------

// AERT_Allocate/AERT_Free of the audio engine where the process has them;
// elsewhere a zero-filled heap of this layer's own. False (block null) when
// the heap refuses.
bool RtHeapAllocate(size_t size, void** block);
void RtHeapFree(void* block);  // null is ignored
// True when the audio engine's own heap serves the requests.
bool RtHeapIsNative();

// ---- Test support --------------------------------------------------------------

// Makes this layer's own real-time heap refuse every request (or serve again).
// Has no effect on the audio engine's heap.
void TestSetRtHeapRefusal(bool refuse);
// Blocks of this layer's own real-time heap not yet freed.
int TestRtHeapLiveBlocks();
// Lets the next `count` general-heap requests succeed and refuses the rest;
// a negative count serves every request again.
void TestLimitGeneralHeap(int count);

}  // namespace vxrt

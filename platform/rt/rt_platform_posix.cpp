// POSIX implementation of the layer.
#include "rt_internal.h"
#include "rt_platform.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace vxrt {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on `cv` under `lock` until `ready` holds or timeoutMs passes.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int timeoutMs, Ready ready) {
  // A negative timeout waits without limit, matching kWaitInfinite.
  if (timeoutMs < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), ready);
}

int64_t ReadClock(clockid_t id, int64_t unitNs) {
  timespec now;
  clock_gettime(id, &now);
  // The time is converted to nanoseconds, then divided by the unit. For example, 2 s plus
  // 500000000 ns with unit 1000000 gives 2500 ms.
  return (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / unitNs;
}

}  // namespace

// Shared by the handle and the running thread; the last of the two frees it.
struct Thread {
  ThreadProc proc;
  void* arg;
  pthread_t id;
  std::mutex lock;
  std::condition_variable changed;
  bool resumed = false;
  bool cancelled = false;  // closed before it was ever resumed
  bool ended = false;
  // Guards the pthread_t so that exactly one of pthread_join or pthread_detach is applied to it.
  bool joined = false;
  // One owner is the handle and one is the running thread. ThreadClose and ThreadEntry each drop
  // one, and whichever drops last deletes it.
  int owners = 2;
};

namespace {

// The lock is released before the delete, so the mutex is never destroyed while it is held.
void ReleaseThread(Thread* thread, std::unique_lock<std::mutex>& lock) {
  bool last = --thread->owners == 0;
  lock.unlock();
  if (last) {
    delete thread;
  }
}

void* ThreadEntry(void* param) {
  auto* thread = static_cast<Thread*>(param);
  std::unique_lock<std::mutex> lock(thread->lock);
  // A thread created suspended blocks here until ThreadResume, or until ThreadClose cancels it.
  thread->changed.wait(lock, [thread] { return thread->resumed || thread->cancelled; });
  bool run = !thread->cancelled;
  lock.unlock();
  // `proc` runs outside the lock, so ThreadJoin and ThreadResume are not blocked while it runs.
  if (run) {
    thread->proc(thread->arg);
  }
  lock.lock();
  thread->ended = true;
  thread->changed.notify_all();
  ReleaseThread(thread, lock);
  return nullptr;
}

}  // namespace

Thread* ThreadCreate(ThreadProc proc, void* arg, bool suspended) {
  auto* thread = new (std::nothrow) Thread;
  if (thread == nullptr) {
    return nullptr;
  }
  thread->proc = proc;
  thread->arg = arg;
  // A thread that is not suspended finds `resumed` already true and passes its wait at once.
  thread->resumed = !suspended;
  if (pthread_create(&thread->id, nullptr, ThreadEntry, thread) != 0) {
    // pthread_create failed, so no thread holds the other ownership, and the object is freed here.
    delete thread;
    return nullptr;
  }
  return thread;
}

// Priority is ignored here; the call succeeds for any non-null handle.
bool ThreadSetPriority(Thread* thread, ThreadPriority) { return thread != nullptr; }

bool ThreadResume(Thread* thread) {
  if (thread == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(thread->lock);
  thread->resumed = true;
  thread->changed.notify_all();
  return true;
}

bool ThreadJoin(Thread* thread, int timeoutMs) {
  if (thread == nullptr) {
    return false;
  }
  std::unique_lock<std::mutex> lock(thread->lock);
  // Waits for `ended`, which ThreadEntry sets after `proc` returns.
  if (!WaitFor(thread->changed, lock, timeoutMs, [thread] { return thread->ended; })) {
    return false;
  }
  if (!thread->joined) {
    thread->joined = true;
    lock.unlock();
    // The thread has passed its last use of the handle; this returns at once.
    pthread_join(thread->id, nullptr);
  }
  return true;
}

void ThreadClose(Thread* thread) {
  if (thread == nullptr) {
    return;
  }
  std::unique_lock<std::mutex> lock(thread->lock);
  // A thread never resumed is told to exit without running `proc`, so it does not stay blocked
  // forever.
  if (!thread->resumed) {
    thread->cancelled = true;
    thread->changed.notify_all();
  }
  if (!thread->joined) {
    thread->joined = true;
    pthread_detach(thread->id);
  }
  ReleaseThread(thread, lock);
}

// Events are few and rarely contended: one lock and one condition serve them
// all, which makes a wait for either of two events a plain predicate.
struct Event {
  bool set;
};

namespace {

std::mutex gEventLock;
std::condition_variable gEventChanged;

}  // namespace

Event* EventCreate(bool initiallySet) { return new (std::nothrow) Event{initiallySet}; }

void EventSet(Event* event) {
  std::lock_guard<std::mutex> lock(gEventLock);
  event->set = true;
  // All events share one condition, so every waiter wakes and rechecks its own predicate.
  gEventChanged.notify_all();
}

void EventReset(Event* event) {
  std::lock_guard<std::mutex> lock(gEventLock);
  // No notification is needed, since a reset can never make a waiter ready.
  event->set = false;
}

bool EventWait(Event* event, int timeoutMs) {
  std::unique_lock<std::mutex> lock(gEventLock);
  return WaitFor(gEventChanged, lock, timeoutMs, [event] { return event->set; });
}

int EventWaitEither(Event* first, Event* second, int timeoutMs) {
  std::unique_lock<std::mutex> lock(gEventLock);
  if (!WaitFor(gEventChanged, lock, timeoutMs, [first, second] { return first->set || second->set; })) {
    return kWaitTimeout;
  }
  // `first` is checked first, so it wins when both events are set.
  return first->set ? 0 : 1;
}

void EventClose(Event* event) { delete event; }

int64_t PerfCounter() { return ReadClock(CLOCK_MONOTONIC, 1); }

// PerfCounter counts nanoseconds, so this frequency is one billion ticks per second.
int64_t PerfFrequency() { return 1000000000; }

WallTime WallClock() {
  int64_t ms = ReadClock(CLOCK_REALTIME, 1000000);
  return WallTime{ms / 1000, static_cast<int32_t>(ms % 1000)};
}

uint64_t MonotonicMs() { return static_cast<uint64_t>(ReadClock(CLOCK_MONOTONIC, 1000000)); }

void SleepMs(int ms) {
  timespec rest{ms / 1000, (ms % 1000) * 1000000L};
  // Zero or negative values sleep for no time at all.
  if (ms <= 0) {
    rest = timespec{0, 0};
  }
  // After an interruption, nanosleep writes the time still left into `rest`, and the loop sleeps
  // again for only that much.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void* GeneralAlloc(size_t size) {
  // Fails whenever TestLimitGeneralHeap has used up the allowance.
  if (!detail::TakeGeneralHeapGrant()) {
    return nullptr;
  }
  return std::calloc(size > 0 ? size : 1, 1);
}

void GeneralFree(void* block) { std::free(block); }

namespace detail {

// No audio engine heap exists here, so RtHeapAllocate always falls back to the layer's own heap.
const NativeRtHeap* FindNativeRtHeap() { return nullptr; }

}  // namespace detail
}  // namespace vxrt

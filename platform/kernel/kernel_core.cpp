// IRQL, pool, spin locks, dispatcher objects, the virtual clock and event handles.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kernel_test.h"

namespace {

// Markers showing that a spin lock or dispatcher header was initialised. Both are nonzero, so
// zero-filled storage never matches them.
constexpr uint32_t kLockMagic = 0x4B4C534B;
constexpr uint32_t kDispatcherMagic = 0x4B4C4450;
constexpr uint32_t kTypeEvent = 1, kTypeMutex = 2;

// Misuse is recorded, not fatal: KlViolation appends here and KlTakeViolations drains the list.
std::mutex g_violationLock;
std::vector<std::string> g_violations;

// Each thread has its own IRQL, starting at PASSIVE_LEVEL, and raising or lowering it affects only
// the calling thread.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

struct PoolBlock {
  size_t bytes;
  ULONG tag;
};
std::mutex g_poolLock;
std::unordered_map<void*, PoolBlock> g_pool;
// Counts every allocation attempt from 1, failed ones included. g_poolFailAt names the attempt to
// fail, and -1 matches none.
uint64_t g_poolCount = 0;
int64_t g_poolFailAt = -1;
bool g_poolFailAll = false;

// One lock and condition for every dispatcher object: waits are rare and short.
std::mutex g_dispatchLock;
// Notified on every event, mutex and clock change; each waiter rechecks its own predicate under
// g_dispatchLock.
std::condition_variable g_dispatchChanged;

// Virtual time in 100 ns units. It moves only through sleeps and the KlClock controls.
uint64_t g_clock100ns = 0;
// When false, a sleep advances the clock at once. When true, sleepers block until a test advances
// the clock, and g_sleepers counts them.
bool g_clockManual = false;
int g_sleepers = 0;

}  // namespace

struct KlDispatcherState {
  LONG signalled = 0;
  bool autoReset = false;
  // Mutex owner and acquisition depth: the owner may wait again, and must then release as many
  // times.
  std::thread::id owner;
  int recursion = 0;
  int references = 1;  // event objects: the creator's reference plus Ob references
};

struct OBJECT_TYPE {
  int unused;
};
static OBJECT_TYPE g_eventType;
POBJECT_TYPE ExEventObjectType = &g_eventType;

void KlViolation(const std::string& what) {
  std::lock_guard<std::mutex> guard(g_violationLock);
  g_violations.push_back(what);
}

std::vector<std::string> KlTakeViolations() {
  std::lock_guard<std::mutex> guard(g_violationLock);
  std::vector<std::string> out;
  out.swap(g_violations);
  return out;
}

bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Length excludes the terminator and MaximumLength includes it, so u"ab" gives 4 and 6 bytes. The
// text is pointed to, not copied.
void RtlInitUnicodeString(UNICODE_STRING* s, PCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  s->Buffer = const_cast<WCHAR*>(text);
  s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  s->MaximumLength = static_cast<USHORT>(s->Length + sizeof(WCHAR));
}

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL level, KIRQL* old) {
  if (level < t_irql) KlViolation("KeRaiseIrql to a lower level");
  *old = t_irql;
  t_irql = level;
}

void KeLowerIrql(KIRQL level) {
  if (level > t_irql) KlViolation("KeLowerIrql to a higher level");
  t_irql = level;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  if (type == PagedPool && t_irql > APC_LEVEL) KlViolation("paged pool at DISPATCH_LEVEL");
  std::lock_guard<std::mutex> guard(g_poolLock);
  ++g_poolCount;
  // Both controls fail the attempt after it has been counted, so allocation numbers match between
  // runs with and without injected failures.
  if (g_poolFailAll || static_cast<int64_t>(g_poolCount) == g_poolFailAt) return nullptr;
  // The block is zero-filled, so a dispatcher header placed in fresh pool never carries the magic.
  // A zero-byte request still gets a distinct block.
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (p) g_pool[p] = {bytes, tag};
  return p;
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
  std::lock_guard<std::mutex> guard(g_poolLock);
  auto it = g_pool.find(p);
  if (it == g_pool.end()) {
    KlViolation("free of memory not allocated from the pool");
    return;
  }
  // A tag mismatch is reported, but the block is still freed.
  if (it->second.tag != tag) KlViolation("pool freed with another tag");
  g_pool.erase(it);
  std::free(p);
}

size_t KlPoolOutstanding() {
  std::lock_guard<std::mutex> guard(g_poolLock);
  return g_pool.size();
}

uint64_t KlPoolAllocationCount() {
  std::lock_guard<std::mutex> guard(g_poolLock);
  return g_poolCount;
}

void KlPoolFailAllocation(int64_t number) {
  std::lock_guard<std::mutex> guard(g_poolLock);
  g_poolFailAt = number;
}

void KlPoolFailAll(bool fail) {
  std::lock_guard<std::mutex> guard(g_poolLock);
  g_poolFailAll = fail;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
  lock->magic = kLockMagic;
  lock->held = 0;
}

KIRQL KeAcquireSpinLockRaiseToDpc(KSPIN_LOCK* lock) {
  if (lock->magic != kLockMagic) KlViolation("spin lock used before initialisation");
  KIRQL old;
  // IRQL is raised before spinning, so the lock holder always runs at DISPATCH_LEVEL.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  auto* held = reinterpret_cast<std::atomic<uint32_t>*>(&lock->held);
  uint32_t expected = 0;
  while (!held->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange writes the current value into expected, so expected is reset to 0 before
    // each retry.
    expected = 0;
    std::this_thread::yield();
  }
  return old;
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL old) {
  // The lock is released before IRQL is lowered, the reverse of acquisition.
  reinterpret_cast<std::atomic<uint32_t>*>(&lock->held)->store(0, std::memory_order_release);
  KeLowerIrql(old);
}

static void InitDispatcher(DISPATCHER_HEADER* h, uint32_t type) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  // Initialising a live object again frees its old state rather than dropping it. Zero-filled
  // storage has no magic, so it is skipped.
  if (h->magic == kDispatcherMagic && h->state) delete h->state;
  h->magic = kDispatcherMagic;
  h->type = type;
  h->state = new KlDispatcherState;
}

static KlDispatcherState* StateOf(DISPATCHER_HEADER* h, const char* what) {
  if (h->magic != kDispatcherMagic || !h->state) {
    KlViolation(std::string(what) + " used before initialisation");
    return nullptr;
  }
  return h->state;
}

void KlDeleteDispatcherObject(PVOID object) {
  auto* h = static_cast<DISPATCHER_HEADER*>(object);
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  // After this, any use of the object reports that it was used before initialisation.
  if (h->magic == kDispatcherMagic) delete h->state;
  h->state = nullptr;
  h->magic = 0;
}

void KeInitializeEvent(KEVENT* e, EVENT_TYPE type, BOOLEAN state) {
  InitDispatcher(&e->Header, kTypeEvent);
  // A synchronization event resets when it satisfies a waiter; a notification event stays set
  // until KeClearEvent.
  e->Header.state->autoReset = type == SynchronizationEvent;
  e->Header.state->signalled = state ? 1 : 0;
}

LONG KeSetEvent(KEVENT* e, LONG, BOOLEAN) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  KlDispatcherState* s = StateOf(&e->Header, "event");
  if (!s) return 0;
  // Returns the previous state, 0 or 1.
  LONG old = s->signalled;
  s->signalled = 1;
  g_dispatchChanged.notify_all();
  return old;
}

void KeClearEvent(KEVENT* e) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  if (KlDispatcherState* s = StateOf(&e->Header, "event")) s->signalled = 0;
}

LONG KeReadStateEvent(KEVENT* e) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  KlDispatcherState* s = StateOf(&e->Header, "event");
  return s ? s->signalled : 0;
}

void KeInitializeMutex(KMUTEX* m, ULONG) { InitDispatcher(&m->Header, kTypeMutex); }

LONG KeReleaseMutex(KMUTEX* m, BOOLEAN) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  KlDispatcherState* s = StateOf(&m->Header, "mutex");
  if (!s) return 0;
  // Only the owning thread may release, and only while it holds at least one acquisition.
  if (s->recursion == 0 || s->owner != std::this_thread::get_id()) {
    KlViolation("mutex released by a thread that does not own it");
    return 0;
  }
  if (--s->recursion == 0) {
    s->owner = std::thread::id();
    g_dispatchChanged.notify_all();
  }
  return 0;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
  // A zero timeout is a poll that never blocks, so it is allowed above APC_LEVEL.
  bool poll = timeout && timeout->QuadPart == 0;
  if (t_irql > APC_LEVEL && !poll) {
    KlViolation("wait at DISPATCH_LEVEL");
    return STATUS_INVALID_DEVICE_STATE;
  }
  if (timeout && !poll) KlViolation("timed waits are not modelled");
  auto* h = static_cast<DISPATCHER_HEADER*>(object);
  std::unique_lock<std::mutex> guard(g_dispatchLock);
  KlDispatcherState* s = StateOf(h, "wait object");
  if (!s) return STATUS_INVALID_DEVICE_STATE;
  auto me = std::this_thread::get_id();
  auto ready = [&] {
    // An event is ready when signalled. A mutex is ready when free or already held by this thread,
    // which is what lets the owner acquire it again.
    return h->type == kTypeEvent ? s->signalled != 0 : (s->recursion == 0 || s->owner == me);
  };
  if (poll && !ready()) return 0x102;  // STATUS_TIMEOUT
  // notify_all wakes every waiter, but each rechecks under the lock, so only one waiter consumes a
  // synchronization event.
  g_dispatchChanged.wait(guard, ready);
  if (h->type == kTypeEvent) {
    if (s->autoReset) s->signalled = 0;
  } else {
    s->owner = me;
    ++s->recursion;
  }
  return STATUS_SUCCESS;
}

ULONGLONG KeQueryInterruptTime() {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  return g_clock100ns;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* interval) {
  if (t_irql > APC_LEVEL) KlViolation("sleep at DISPATCH_LEVEL");
  if (interval->QuadPart > 0) KlViolation("absolute sleeps are not modelled");
  std::unique_lock<std::mutex> guard(g_dispatchLock);
  // Intervals are negative relative counts: -10000 at time 0 gives an end of 10000, one
  // millisecond later.
  uint64_t end = g_clock100ns + static_cast<uint64_t>(-interval->QuadPart);
  if (!g_clockManual) {
    g_clock100ns = end;
    g_dispatchChanged.notify_all();
    return STATUS_SUCCESS;
  }
  // Counting and notifying here lets KlClockWaitForSleepers see this thread before a test advances
  // the clock.
  ++g_sleepers;
  g_dispatchChanged.notify_all();
  g_dispatchChanged.wait(guard, [&] { return g_clock100ns >= end; });
  --g_sleepers;
  return STATUS_SUCCESS;
}

void KlClockSetMs(uint64_t ms) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  // Milliseconds become 100 ns units: 5 ms is 50000.
  g_clock100ns = ms * 10000;
  g_dispatchChanged.notify_all();
}

uint64_t KlClockMs() { return KeQueryInterruptTime() / 10000; }

void KlClockAdvanceMs(uint64_t ms) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  g_clock100ns += ms * 10000;
  g_dispatchChanged.notify_all();
}

void KlClockSetManual(bool manual) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  g_clockManual = manual;
}

void KlClockWaitForSleepers(int count) {
  std::unique_lock<std::mutex> guard(g_dispatchLock);
  g_dispatchChanged.wait(guard, [&] { return g_sleepers >= count; });
}

namespace {
struct EventHandle {
  KEVENT* event;
  ACCESS_MASK granted;
};
std::mutex g_handleLock;
std::unordered_map<HANDLE, EventHandle> g_eventHandles;
uintptr_t g_nextHandle = 0x1000;
}  // namespace

HANDLE KlCreateEventHandle(KEVENT* event, ACCESS_MASK granted) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  // The increment by 4 happens first, so the first handle is 0x1004. No handle is zero or reused.
  HANDLE h = reinterpret_cast<HANDLE>(g_nextHandle += 4);
  g_eventHandles[h] = {event, granted};
  return h;
}

void KlCloseEventHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  g_eventHandles.erase(handle);
}

int KlEventReferences(KEVENT* event) {
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  // Subtracts the creator's reference, so the result counts Ob references alone. An uninitialised
  // event gives 0.
  return event->Header.state ? event->Header.state->references - 1 : 0;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE,
                                   PVOID* object, PVOID) {
  KEVENT* event;
  {
    std::lock_guard<std::mutex> guard(g_handleLock);
    auto it = g_eventHandles.find(handle);
    if (it == g_eventHandles.end()) return STATUS_INVALID_HANDLE;
    // Checks run in this order: unknown handle, then wrong type, then any requested access bit
    // that was not granted.
    if (type != ExEventObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
    if ((it->second.granted & access) != access) return STATUS_ACCESS_DENIED;
    event = it->second.event;
  }
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  ++event->Header.state->references;
  *object = event;
  return STATUS_SUCCESS;
}

void ObfDereferenceObject(PVOID object) {
  auto* event = static_cast<KEVENT*>(object);
  std::lock_guard<std::mutex> guard(g_dispatchLock);
  // The count never drops below the creator's reference.
  if (!event->Header.state || event->Header.state->references <= 1)
    KlViolation("object dereferenced more often than referenced");
  else
    --event->Header.state->references;
}

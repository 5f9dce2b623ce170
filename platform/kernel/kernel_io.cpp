// Requests down a device stack and work items run at the caller's word.
#include <deque>
#include <mutex>

#include "kernel_test.h"

namespace {
constexpr ULONG kIoTag = 0x6F496C4B;  // "KlIo"
}

// Allocates the request from pool and returns null when that allocation fails. Device, buffer,
// length and offset are ignored. Every stack location gets the same major function.
// CurrentLocation starts one past the array, so the first IofCallDriver decrements it to
// kKlIrpStackSize - 1, the last location.
PIRP IoBuildSynchronousFsdRequest(ULONG major, DEVICE_OBJECT*, PVOID, ULONG, LARGE_INTEGER*, KEVENT* event,
                                  IO_STATUS_BLOCK* iosb) {
  auto* irp = static_cast<IRP*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRP), kIoTag));
  if (!irp) return nullptr;
  irp->UserEvent = event;
  irp->UserIosb = iosb;
  irp->CurrentLocation = kKlIrpStackSize;  // the first call moves it onto the last location
  for (auto& s : irp->Stack) s.MajorFunction = static_cast<UCHAR>(major);
  return irp;
}

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation]; }
// This is the location the next IofCallDriver will make current, so a caller fills it before
// passing the request down.
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 1]; }
// Cancels the decrement that the following IofCallDriver makes, so the lower driver sees the same
// location as this one.
void IoSkipCurrentIrpStackLocation(IRP* irp) { ++irp->CurrentLocation; }

NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp) {
  // Decrements first, then checks. A request can be passed down kKlIrpStackSize times; one call
  // more records a violation and reaches no driver.
  if (--irp->CurrentLocation < 0) {
    KlViolation("request passed below its last stack location");
    return STATUS_INTERNAL_ERROR;
  }
  return device->Dispatch(device, irp);
}

// Only a request with a status block is completed this way: the status is copied, the waiter's
// event is set, and the request is freed, so no caller may touch the IRP after completing it.
void IofCompleteRequest(IRP* irp, UCHAR) {
  if (irp->UserIosb) {
    *irp->UserIosb = irp->IoStatus;
    KeSetEvent(irp->UserEvent, 0, 0);
    ExFreePoolWithTag(irp, kIoTag);
  }
}

// queued is set under g_workLock when the item is queued and cleared when KlRunOneWorkItem
// dequeues it, before its routine runs, so the routine may queue or free its own item.
struct IO_WORKITEM {
  DEVICE_OBJECT* device;
  PIO_WORKITEM_ROUTINE routine;
  PVOID context;
  bool queued;
};

namespace {
std::mutex g_workLock;
std::deque<IO_WORKITEM*> g_work;
}  // namespace

PIO_WORKITEM IoAllocateWorkItem(DEVICE_OBJECT* device) {
  auto* item = static_cast<IO_WORKITEM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kIoTag));
  if (item) item->device = device;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  std::lock_guard<std::mutex> guard(g_workLock);
  if (item->queued) KlViolation("work item queued twice");
  item->routine = routine;
  item->context = context;
  item->queued = true;
  g_work.push_back(item);
}

void IoFreeWorkItem(PIO_WORKITEM item) {
  if (item->queued) KlViolation("work item freed while queued");
  ExFreePoolWithTag(item, kIoTag);
}

size_t KlWorkPending() {
  std::lock_guard<std::mutex> guard(g_workLock);
  return g_work.size();
}

// Takes the oldest item under the lock but calls its routine after releasing it, so a routine that
// queues more work does not block on g_workLock. The IRQL is checked before and after the routine.
bool KlRunOneWorkItem() {
  IO_WORKITEM* item;
  {
    std::lock_guard<std::mutex> guard(g_workLock);
    if (g_work.empty()) return false;
    item = g_work.front();
    g_work.pop_front();
    item->queued = false;
  }
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("work item run above PASSIVE_LEVEL");
  item->routine(item->device, item->context);
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("work item returned above PASSIVE_LEVEL");
  return true;
}

size_t KlRunWorkItems() {
  size_t n = 0;
  while (KlRunOneWorkItem()) ++n;
  return n;
}

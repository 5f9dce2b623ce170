/*
 * Drivers made inside the test process through Wine's IoCreateDriver, and requests sent
 * synchronously down a device stack. KlSendRequest builds an IRP, fills the next stack location
 * from the given request, and returns the final status, waiting when the driver pends. KlSendPnp
 * is the PnP-only form of it.
 */
#include "wdm_test_support.h"

extern "C" NTSTATUS NTAPI IoCreateDriver(UNICODE_STRING* name, PDRIVER_INITIALIZE init);

NTSTATUS KlCreateDriver(PCWSTR name, PDRIVER_INITIALIZE entry) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  return IoCreateDriver(&s, entry);
}

NTSTATUS KlSendRequest(DEVICE_OBJECT* target, const IO_STACK_LOCATION& request) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // IRP_MJ_PNP only builds the IRP; the major function is overwritten from `request` a few steps
  // further on.
  IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what a PnP request starts as
  IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = request.MajorFunction;
  s->MinorFunction = request.MinorFunction;
  s->Parameters = request.Parameters;
  NTSTATUS status = IofCallDriver(target, irp);
  // On completion the I/O manager signals `done` and fills `iosb`, so the final status is read
  // from there after a pend.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

NTSTATUS KlSendPnp(DEVICE_OBJECT* target, UCHAR minor) {
  IO_STACK_LOCATION request{};
  request.MajorFunction = IRP_MJ_PNP;
  request.MinorFunction = minor;
  return KlSendRequest(target, request);
}

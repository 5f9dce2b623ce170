/* A stand-in for the outside filter device of systems before Vista: it
   answers the two requests from a table the test sets up and records every
   request it is sent. Loaded by the system as a kernel driver. */
#include <stddef.h>
#include <stdint.h>

#include "arrix_test_protocol.h"
#include "kernel_declarations.h"

/* Control codes of the device's own two requests. Each is recorded before it is handled, so
   refused requests appear in the log too. */
#define IOCTL_GET 0x222004u
#define IOCTL_SET 0x222000u
/* Indexes of 32-bit words in a request. Word 12 covers bytes 48 to 51, the last word of a 52-byte
   ARRIX_TEST_REQUEST_BYTES request, so both requests need the full length before any word is read. */
#define WORD_INDEX 0
#define WORD_AVAILABLE 2
#define WORD_ENABLED 3
#define WORD_VALUE 12

/* The DOS link is the name user mode opens. Only the link is removed when `hidden` is set; the
   device object stays. */
static UNICODE_STRING g_deviceName = KERNEL_STRING(L"\\Device\\ArrixFilter");
static UNICODE_STRING g_linkName = KERNEL_STRING(L"\\DosDevices\\ArrixFilter");
/* The answer table, replaced whole by each setup request and changed by accepted sets, so a later
   get returns what was set. */
static ArrixTestSetup g_setup;
static ArrixTestLog g_log;
static int g_linked;

/* Acts only on a change, so repeated setups with the same `hidden` neither recreate nor delete the
   link twice. A failed creation leaves g_linked at 0. */
static void Link(int linked) {
  if (linked == g_linked) return;
  if (linked) {
    g_linked = IoCreateSymbolicLink(&g_linkName, &g_deviceName) == STATUS_SUCCESS;
  } else {
    IoDeleteSymbolicLink(&g_linkName);
    g_linked = 0;
  }
}

static void CopyBytes(void* to, const void* from, size_t count) {
  uint8_t* t = (uint8_t*)to;
  const uint8_t* f = (const uint8_t*)from;
  while (count--) *t++ = *f++;
}

/* Records the status and the count of bytes returned to the caller, completes the request, and
   hands the status back so a dispatch routine can return it directly. */
static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IofCompleteRequest(irp, 0);
  return status;
}

/* Once 64 records are held, later requests go unlogged and the count stays at 64. The byte area is
   zeroed first, so a 20-byte input leaves bytes 20 to 51 zero, and a null buffer leaves all 52
   zero. */
static void Record(uint32_t code, const IO_STACK_LOCATION* stack, const void* input) {
  if (g_log.count == ARRIX_TEST_MAX_RECORDS) return;
  ArrixTestRecord* record = &g_log.records[g_log.count++];
  record->code = code;
  record->inputBytes = stack->Parameters.DeviceIoControl.InputBufferLength;
  record->outputBytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
  size_t copied = record->inputBytes < ARRIX_TEST_REQUEST_BYTES ? record->inputBytes : ARRIX_TEST_REQUEST_BYTES;
  for (size_t i = 0; i < ARRIX_TEST_REQUEST_BYTES; ++i) record->bytes[i] = 0;
  if (input) CopyBytes(record->bytes, input, copied);
}

/* The request and the answer share SystemBuffer, so the answer is written over the request's own
   words. Words other than 2, 3 and 12 come back as sent. */
static NTSTATUS Get(IRP* irp, const IO_STACK_LOCATION* stack, uint32_t* words) {
  if (stack->Parameters.DeviceIoControl.InputBufferLength < ARRIX_TEST_REQUEST_BYTES ||
      stack->Parameters.DeviceIoControl.OutputBufferLength < ARRIX_TEST_REQUEST_BYTES) {
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  uint32_t index = words[WORD_INDEX];
  if (index >= ARRIX_TEST_FEATURES) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  /* A silent feature still succeeds but returns 0 bytes, so the caller gets nothing back. */
  if (g_setup.silentGet & (1u << index)) return Complete(irp, STATUS_SUCCESS, 0);
  words[WORD_AVAILABLE] = g_setup.available[index];
  words[WORD_ENABLED] = g_setup.enabled[index];
  words[WORD_VALUE] = (uint32_t)g_setup.value[index];
  return Complete(irp, STATUS_SUCCESS, ARRIX_TEST_REQUEST_BYTES);
}

/* Only `enabled` and `value` change; `available` stays as the last setup gave it. */
static NTSTATUS Set(IRP* irp, const IO_STACK_LOCATION* stack, const uint32_t* words) {
  uint32_t index = words[WORD_INDEX];
  if (stack->Parameters.DeviceIoControl.InputBufferLength < ARRIX_TEST_REQUEST_BYTES ||
      index >= ARRIX_TEST_FEATURES || (g_setup.refuseSet & (1u << index))) {
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  g_setup.enabled[index] = words[WORD_ENABLED];
  g_setup.value[index] = (int32_t)words[WORD_VALUE];
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DeviceControl(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  const IO_STACK_LOCATION* stack = irp->Tail.Overlay.CurrentStackLocation;
  uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  switch (code) {
    case IOCTL_GET:
      Record(code, stack, buffer);
      return Get(irp, stack, (uint32_t*)buffer);
    case IOCTL_SET:
      Record(code, stack, buffer);
      return Set(irp, stack, (const uint32_t*)buffer);
    /* Setup and log requests are not recorded. A setup needs exactly the struct's size. It resets
       the count only, so older records stay in the array past `count`. */
    case IOCTL_ARRIXTEST_SETUP:
      if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof g_setup) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      }
      CopyBytes(&g_setup, buffer, sizeof g_setup);
      g_log.count = 0;
      Link(!g_setup.hidden);
      return Complete(irp, STATUS_SUCCESS, 0);
    /* The whole log is copied, including stale records past `count`; the reader must trust
       `count`. */
    case IOCTL_ARRIXTEST_LOG:
      if (stack->Parameters.DeviceIoControl.OutputBufferLength != sizeof g_log) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      }
      CopyBytes(buffer, &g_log, sizeof g_log);
      return Complete(irp, STATUS_SUCCESS, sizeof g_log);
    default:
      Record(code, stack, buffer);
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

static NTSTATUS OpenOrClose(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* The link goes before the device it points to. */
static void Unload(DRIVER_OBJECT* driver) {
  Link(0);
  IoDeleteDevice(driver->DeviceObject);
}

/* Whatever makes the link fail, the device is deleted again and the load reports a name collision.
   Dispatch routines are installed only after both steps succeed. */
NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
  (void)registryPath;
  DEVICE_OBJECT* device;
  NTSTATUS status = IoCreateDevice(driver, 0, &g_deviceName, FILE_DEVICE_UNKNOWN, 0, 0, &device);
  if (status != STATUS_SUCCESS) return status;
  Link(1);
  if (!g_linked) {
    IoDeleteDevice(device);
    return STATUS_OBJECT_NAME_COLLISION;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = OpenOrClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = OpenOrClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

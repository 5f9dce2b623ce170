// The framework subset over the I/O manager: the driver's add-device and
// dispatch routines, filter devices attached above a physical device with
// their context, the PnP start, stop and remove callbacks, and a preprocess
// routine for chosen PnP minor functions. Every request the filter does not
// take is passed down untouched.
#include "kernel.h"

namespace {

constexpr ULONG kRemoveLockTag = 'K' | 'l' << 8 | 'W' << 16 | 'f' << 24;
constexpr size_t kContextAlignment = 16;

}  // namespace

struct KlWdfDriver {
  DRIVER_OBJECT* object;
  WDF_DRIVER_CONFIG config;
};

struct KlWdfDeviceInit {
  DEVICE_OBJECT* pdo;
  bool filter;
  PFN_WDFDEVICE_WDM_IRP_PREPROCESS preprocess;
  UCHAR preprocessMinors[32];  // one bit per PnP minor function
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  KlWdfDevice* created;
};

// Lives in the device extension; the driver's context follows it.
struct KlWdfDevice {
  DEVICE_OBJECT* self;
  DEVICE_OBJECT* lower;
  IO_REMOVE_LOCK removeLock;
  KlWdfDeviceInit init;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* contextType;
  void* context;
  bool hardwarePrepared;
};

namespace {

constexpr size_t kContextOffset = (sizeof(KlWdfDevice) + kContextAlignment - 1) & ~(kContextAlignment - 1);

KlWdfDriver g_driver;  // one driver per image; zero-filled, so no constructor runs

KlWdfDevice* DeviceOf(DEVICE_OBJECT* self) { return static_cast<KlWdfDevice*>(self->DeviceExtension); }

NTSTATUS Complete(IRP* irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The caller holds the remove lock for the request; it is released here.
NTSTATUS PassDown(KlWdfDevice* d, IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IofCallDriver(d->lower, irp);
  IoReleaseRemoveLock(&d->removeLock, irp);
  return status;
}

NTSTATUS SignalCompletion(DEVICE_OBJECT*, IRP*, PVOID event) {
  KeSetEvent(static_cast<KEVENT*>(event), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the request is ours again
}

NTSTATUS ForwardAndWait(KlWdfDevice* d, IRP* irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  if (IofCallDriver(d->lower, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

void ReleaseHardware(KlWdfDevice* d) {
  if (!d->hardwarePrepared) return;
  d->hardwarePrepared = false;
  if (d->init.pnp.EvtDeviceReleaseHardware) d->init.pnp.EvtDeviceReleaseHardware(d, nullptr);
}

// The devices below start first; the filter prepares once they have. A failed
// preparation is released at once, as the start fails.
NTSTATUS StartDevice(KlWdfDevice* d, IRP* irp) {
  NTSTATUS status = ForwardAndWait(d, irp);
  if (NT_SUCCESS(status) && d->init.pnp.EvtDevicePrepareHardware) {
    d->hardwarePrepared = true;
    status = d->init.pnp.EvtDevicePrepareHardware(d, nullptr, nullptr);
    if (!NT_SUCCESS(status)) ReleaseHardware(d);
  }
  Complete(irp, status);
  IoReleaseRemoveLock(&d->removeLock, irp);
  return status;
}

void DeleteDevice(KlWdfDevice* d) {
  DEVICE_OBJECT* self = d->self;
  IoDetachDevice(d->lower);
  IoDeleteDevice(self);
}

// Requests still inside the filter finish first. The cleanup callback runs
// before the removal goes down, while the bus below still serves the filter.
NTSTATUS RemoveDevice(KlWdfDevice* d, IRP* irp) {
  ReleaseHardware(d);
  IoReleaseRemoveLockAndWait(&d->removeLock, irp);
  if (d->cleanup) d->cleanup(d);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IofCallDriver(d->lower, irp);
  DeleteDevice(d);
  return status;
}

bool Preprocessed(const KlWdfDeviceInit& init, UCHAR minor) {
  return init.preprocess && (init.preprocessMinors[minor / 8] >> (minor % 8) & 1);
}

NTSTATUS DispatchPnp(DEVICE_OBJECT* self, IRP* irp) {
  KlWdfDevice* d = DeviceOf(self);
  NTSTATUS status = IoAcquireRemoveLock(&d->removeLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  if (Preprocessed(d->init, minor)) {
    // A preprocess routine owns the request: it completes it or passes it down.
    status = d->init.preprocess(d, irp);
    IoReleaseRemoveLock(&d->removeLock, irp);
    return status;
  }
  switch (minor) {
    case IRP_MN_START_DEVICE:
      return StartDevice(d, irp);
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      ReleaseHardware(d);
      irp->IoStatus.Status = STATUS_SUCCESS;  // the filter's part succeeded; the devices below add theirs
      return PassDown(d, irp);
    case IRP_MN_REMOVE_DEVICE:
      return RemoveDevice(d, irp);
    default:
      return PassDown(d, irp);
  }
}

NTSTATUS DispatchOther(DEVICE_OBJECT* self, IRP* irp) {
  KlWdfDevice* d = DeviceOf(self);
  NTSTATUS status = IoAcquireRemoveLock(&d->removeLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  return PassDown(d, irp);
}

NTSTATUS AddDevice(DRIVER_OBJECT*, DEVICE_OBJECT* pdo) {
  KlWdfDeviceInit init{};
  init.pdo = pdo;
  NTSTATUS status = g_driver.config.EvtDriverDeviceAdd(&g_driver, &init);
  KlWdfDevice* d = init.created;
  if (!d) return status;
  if (!NT_SUCCESS(status)) {  // the framework deletes a device whose add failed
    if (d->cleanup) d->cleanup(d);
    DeleteDevice(d);
    return status;
  }
  d->self->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

// Devices are all removed before a PnP driver is unloaded; nothing global is left.
void Unload(DRIVER_OBJECT*) {}

}  // namespace

NTSTATUS WdfDriverCreate(DRIVER_OBJECT* driverObject, UNICODE_STRING*, WDF_OBJECT_ATTRIBUTES*,
                         WDF_DRIVER_CONFIG* config, WDFDRIVER* driver) {
  if (!config->EvtDriverDeviceAdd) return STATUS_INVALID_PARAMETER;
  g_driver.object = driverObject;
  g_driver.config = *config;
  driverObject->DriverExtension->AddDevice = AddDevice;
  driverObject->DriverUnload = Unload;
  for (PDRIVER_DISPATCH& dispatch : driverObject->MajorFunction) dispatch = DispatchOther;
  driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  if (driver) *driver = &g_driver;
  return STATUS_SUCCESS;
}

DEVICE_OBJECT* WdfFdoInitWdmGetPhysicalDevice(PWDFDEVICE_INIT init) { return init->pdo; }
void WdfFdoInitSetFilter(PWDFDEVICE_INIT init) { init->filter = true; }

// Only PnP requests are preprocessed here; no minor function named means all.
NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(PWDFDEVICE_INIT init, PFN_WDFDEVICE_WDM_IRP_PREPROCESS callback,
                                                     UCHAR major, const UCHAR* minors, ULONG minorCount) {
  if (major != IRP_MJ_PNP) return STATUS_NOT_SUPPORTED;
  init->preprocess = callback;
  for (ULONG m = 0; m < 256; ++m) {
    bool chosen = minorCount == 0;
    for (ULONG i = 0; i < minorCount; ++i) chosen = chosen || minors[i] == m;
    if (chosen) init->preprocessMinors[m / 8] |= static_cast<UCHAR>(1u << (m % 8));
  }
  return STATUS_SUCCESS;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  init->pnp = *callbacks;
}

// Filter devices only: the device takes the type and transfer flags of the
// device it sits on, so requests reach it as they would reach that one.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device) {
  KlWdfDeviceInit* in = *init;
  if (!in->filter) return STATUS_NOT_SUPPORTED;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* type = attributes ? attributes->ContextTypeInfo : nullptr;
  size_t size = kContextOffset + (type ? type->ContextSize : 0);
  DEVICE_OBJECT* self;
  NTSTATUS status = IoCreateDevice(g_driver.object, static_cast<ULONG>(size), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                   &self);
  if (!NT_SUCCESS(status)) return status;
  auto* d = static_cast<KlWdfDevice*>(self->DeviceExtension);  // zero-filled, as is the context after it
  d->self = self;
  d->lower = IoAttachDeviceToDeviceStack(self, in->pdo);
  if (!d->lower) {
    IoDeleteDevice(self);
    return STATUS_NO_SUCH_DEVICE;
  }
  self->DeviceType = d->lower->DeviceType;
  self->Characteristics = d->lower->Characteristics;
  self->Flags |= d->lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
  IoInitializeRemoveLock(&d->removeLock, kRemoveLockTag, 0, 0);
  d->init = *in;
  d->cleanup = attributes ? attributes->EvtCleanupCallback : nullptr;
  d->contextType = type;
  d->context = type ? reinterpret_cast<char*>(d) + kContextOffset : nullptr;
  in->created = d;
  *init = nullptr;
  *device = d;
  return STATUS_SUCCESS;
}

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, const WDF_OBJECT_CONTEXT_TYPE_INFO* info) {
  auto* d = static_cast<KlWdfDevice*>(handle);
  return d->contextType == info ? d->context : nullptr;
}

DEVICE_OBJECT* WdfDeviceWdmGetDeviceObject(WDFDEVICE device) { return device->self; }
DEVICE_OBJECT* WdfDeviceWdmGetAttachedDevice(WDFDEVICE device) { return device->lower; }

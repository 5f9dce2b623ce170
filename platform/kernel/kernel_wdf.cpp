// The framework objects the filter creates, and the PnP manager that drives them.
#include "kernel_test.h"

namespace {
constexpr ULONG kWdfTag = 0x6657684B;  // "KlWf"
}

// Holds only the config that WdfDriverCreate copies in; AddDevice reads EvtDriverDeviceAdd from
// it.
struct DRIVER_OBJECT {
  WDF_DRIVER_CONFIG config;
};

// Made on AddDevice's stack and passed as the WDFDRIVER for the duration of the add routine only.
struct KlWdfDriver {
  DRIVER_OBJECT* object;
};

// Collects what the add routine sets before WdfDeviceCreate. created records the resulting device,
// so AddDevice finds it even though WdfDeviceCreate nulls the caller's init pointer.
struct KlWdfDeviceInit {
  DEVICE_OBJECT* pdo;
  bool filter = false;
  PFN_WDFDEVICE_WDM_IRP_PREPROCESS preprocess = nullptr;
  UCHAR preprocessMajor = 0;
  UCHAR preprocessMinor = 0;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  struct KlWdfDevice* created = nullptr;
};

// wdm is the filter's own device object, attached above the PDO. The copied init keeps the
// preprocess and PnP callbacks that the stack later calls.
struct KlWdfDevice {
  DEVICE_OBJECT wdm{};
  KlWdfDeviceInit init;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* contextType = nullptr;
  void* context = nullptr;
};

NTSTATUS WdfDriverCreate(DRIVER_OBJECT* driverObject, UNICODE_STRING*, WDF_OBJECT_ATTRIBUTES*,
                         WDF_DRIVER_CONFIG* config, WDFDRIVER*) {
  driverObject->config = *config;
  return STATUS_SUCCESS;
}

DEVICE_OBJECT* WdfFdoInitWdmGetPhysicalDevice(PWDFDEVICE_INIT init) { return init->pdo; }
void WdfFdoInitSetFilter(PWDFDEVICE_INIT init) { init->filter = true; }

NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(PWDFDEVICE_INIT init, PFN_WDFDEVICE_WDM_IRP_PREPROCESS callback,
                                                     UCHAR major, const UCHAR* minors, ULONG minorCount) {
  // A count of zero or several minors is refused, so the filter's registration fails visibly.
  if (minorCount != 1) return STATUS_NOT_SUPPORTED;  // the model keeps one minor function
  init->preprocess = callback;
  init->preprocessMajor = major;
  init->preprocessMinor = minors[0];
  return STATUS_SUCCESS;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  init->pnp = *callbacks;
}

// The device and its context come from two separate pool allocations. A failure in either returns
// insufficient resources, leaves nothing allocated, and leaves *init set. The context memory is
// sized by ContextSize from the type info.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device) {
  auto* d = static_cast<KlWdfDevice*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KlWdfDevice), kWdfTag));
  if (!d) return STATUS_INSUFFICIENT_RESOURCES;
  new (d) KlWdfDevice;
  if (attributes && attributes->ContextTypeInfo) {
    d->context = ExAllocatePoolWithTag(NonPagedPool, attributes->ContextTypeInfo->ContextSize, kWdfTag);
    if (!d->context) {
      d->~KlWdfDevice();
      ExFreePoolWithTag(d, kWdfTag);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    d->contextType = attributes->ContextTypeInfo;
    d->cleanup = attributes->EvtCleanupCallback;
  }
  d->init = **init;
  d->wdm.AttachedBelow = (*init)->pdo;
  (*init)->created = d;
  *init = nullptr;
  *device = d;
  return STATUS_SUCCESS;
}

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, const WDF_OBJECT_CONTEXT_TYPE_INFO* info) {
  auto* d = static_cast<KlWdfDevice*>(handle);
  // Compares type info by address; each WDF_DECLARE_CONTEXT_TYPE_WITH_NAME defines one such object
  // per type.
  if (d->contextType != info) KlViolation("context of another type asked for");
  return d->context;
}

DEVICE_OBJECT* WdfDeviceWdmGetDeviceObject(WDFDEVICE device) { return &device->wdm; }
DEVICE_OBJECT* WdfDeviceWdmGetAttachedDevice(WDFDEVICE device) { return device->wdm.AttachedBelow; }

NTSTATUS KlPnpStack::DriverEntry(NTSTATUS (*entry)(DRIVER_OBJECT*, UNICODE_STRING*)) {
  // A repeated DriverEntry reuses the same driver object, and the destructor deletes it.
  if (!driver) driver = new DRIVER_OBJECT{};
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\filter");
  return entry(driver, &path);
}

NTSTATUS KlPnpStack::AddDevice() {
  KlWdfDeviceInit init;
  init.pdo = pdo;
  PWDFDEVICE_INIT p = &init;
  KlWdfDriver handle{driver};
  NTSTATUS status = driver->config.EvtDriverDeviceAdd(&handle, p);
  // device stays null when the add routine returns without calling WdfDeviceCreate, which is how a
  // stack without a filter is modelled.
  device = init.created;
  if (!NT_SUCCESS(status)) Remove();  // the framework deletes a device whose add failed
  return status;
}

// Assumes HasFilter(), since it dereferences device. A missing callback counts as success.
NTSTATUS KlPnpStack::PrepareHardware() {
  return device->init.pnp.EvtDevicePrepareHardware ? device->init.pnp.EvtDevicePrepareHardware(device, nullptr, nullptr)
                                                   : STATUS_SUCCESS;
}

NTSTATUS KlPnpStack::ReleaseHardware() {
  return device->init.pnp.EvtDeviceReleaseHardware ? device->init.pnp.EvtDeviceReleaseHardware(device, nullptr)
                                                   : STATUS_SUCCESS;
}

// Runs cleanup before the context is freed, so the callback can still read it. Setting device to
// null makes a second Remove, such as the one in the destructor, do nothing.
void KlPnpStack::Remove() {
  if (!device) return;
  if (device->cleanup) device->cleanup(device);
  if (device->context) ExFreePoolWithTag(device->context, kWdfTag);
  device->~KlWdfDevice();
  ExFreePoolWithTag(device, kWdfTag);
  device = nullptr;
}

// Sends a synchronous PnP query-interface request to the top of the stack: the filter when
// present, otherwise the PDO. The initial IoStatus is STATUS_NOT_SUPPORTED.
NTSTATUS KlPnpStack::QueryInterface(const GUID& type, USHORT size, USHORT version, INTERFACE* buffer) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, 0);
  IO_STATUS_BLOCK iosb{};
  DEVICE_OBJECT* top = device ? &device->wdm : pdo;
  IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp) {
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The next location is the one that IofCallDriver, or the manual decrement below, makes
    // current.
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface = {&type, size, version, buffer, nullptr};
    if (device && device->init.preprocess && device->init.preprocessMinor == IRP_MN_QUERY_INTERFACE) {
      --irp->CurrentLocation;  // the framework hands the preprocess routine the filter's location
      status = device->init.preprocess(device, irp);
    } else {
      status = IofCallDriver(top, irp);
    }
    // A pending request is completed later by IofCompleteRequest, which copies the final status
    // into iosb and sets the event.
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
      status = iosb.Status;
    }
  }
  KlDeleteDispatcherObject(&event);
  return status;
}

KlPnpStack::~KlPnpStack() {
  Remove();
  delete driver;
}

// The subset of the driver framework the codec filter calls. The model
// implements it over its own device stack (kernel_wdf.cpp), the image over the
// real kernel's I/O manager (wdm/wdf_wdm.cpp). Each backend's kernel.h
// includes it after its kernel types.
#pragma once

// Opaque handles: a framework handle is a pointer to a backend struct that callers never see
// inside.
struct KlWdfDriver;
struct KlWdfDevice;
struct KlWdfDeviceInit;
typedef KlWdfDriver* WDFDRIVER;
typedef KlWdfDevice* WDFDEVICE;
// WDFDEVICE_INIT names the struct itself, so the init handle passed around is PWDFDEVICE_INIT.
typedef KlWdfDeviceInit WDFDEVICE_INIT;
typedef KlWdfDeviceInit* PWDFDEVICE_INIT;
// Resource lists are untyped; the model's PnP stack passes null for them.
typedef void* WDFCMRESLIST;
typedef void* WDFOBJECT;

typedef NTSTATUS (*PFN_WDF_DRIVER_DEVICE_ADD)(WDFDRIVER driver, PWDFDEVICE_INIT init);
typedef NTSTATUS (*PFN_WDF_DEVICE_PREPARE_HARDWARE)(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
typedef NTSTATUS (*PFN_WDF_DEVICE_RELEASE_HARDWARE)(WDFDEVICE device, WDFCMRESLIST translated);
typedef void (*PFN_WDF_OBJECT_CONTEXT_CLEANUP)(WDFOBJECT object);
// The preprocess routine receives the IRP with its current location already at the filter's own
// location.
typedef NTSTATUS (*PFN_WDFDEVICE_WDM_IRP_PREPROCESS)(WDFDEVICE device, PIRP irp);

struct WDF_DRIVER_CONFIG {
  ULONG Size;
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
  void* EvtDriverUnload;
  ULONG DriverInitFlags;
  ULONG DriverPoolTag;
};
// Zeroes every field, then sets Size and the add routine; unload, flags and pool tag stay zero.
inline void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* config, PFN_WDF_DRIVER_DEVICE_ADD add) {
  *config = WDF_DRIVER_CONFIG{};
  config->Size = sizeof(*config);
  config->EvtDriverDeviceAdd = add;
}

// ContextSize decides how much pool WdfDeviceCreate allocates for the context. The declare macro
// below makes one instance per type, and its address identifies the type.
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  const char* ContextName;
  size_t ContextSize;
};
enum WDF_EXECUTION_LEVEL { WdfExecutionLevelInheritFromParent = 1 };
enum WDF_SYNCHRONIZATION_SCOPE { WdfSynchronizationScopeInheritFromParent = 1 };
struct WDF_OBJECT_ATTRIBUTES {
  ULONG Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  void* EvtDestroyCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
  WDFOBJECT ParentObject;
  size_t ContextSizeOverride;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* ContextTypeInfo;
};
// After INIT no context type is set, so WdfDeviceCreate allocates no context unless
// ContextTypeInfo is filled in.
inline void WDF_OBJECT_ATTRIBUTES_INIT(WDF_OBJECT_ATTRIBUTES* attributes) {
  *attributes = WDF_OBJECT_ATTRIBUTES{};
  attributes->Size = sizeof(*attributes);
  attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
  attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr

// The context type of a framework object and its typed accessor.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                    \
  inline const WDF_OBJECT_CONTEXT_TYPE_INFO type##_TYPE_INFO = {#type, sizeof(type)}; \
  inline type* accessor(WDFOBJECT handle) {                                   \
    return static_cast<type*>(WdfObjectGetTypedContextWorker(handle, &type##_TYPE_INFO)); \
  }

struct WDF_PNPPOWER_EVENT_CALLBACKS {
  ULONG Size;
  PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
  PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
};
// After INIT both callbacks are null, which KlPnpStack treats as success.
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  *callbacks = WDF_PNPPOWER_EVENT_CALLBACKS{};
  callbacks->Size = sizeof(*callbacks);
}

NTSTATUS WdfDriverCreate(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath, WDF_OBJECT_ATTRIBUTES* attributes,
                         WDF_DRIVER_CONFIG* config, WDFDRIVER* driver);
DEVICE_OBJECT* WdfFdoInitWdmGetPhysicalDevice(PWDFDEVICE_INIT init);
void WdfFdoInitSetFilter(PWDFDEVICE_INIT init);
NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(PWDFDEVICE_INIT init, PFN_WDFDEVICE_WDM_IRP_PREPROCESS callback,
                                                     UCHAR major, const UCHAR* minors, ULONG minorCount);
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
// Takes the init by pointer to pointer because success clears it.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device);
// Called by the accessor that WDF_DECLARE_CONTEXT_TYPE_WITH_NAME generates, which casts the result
// to the declared type.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, const WDF_OBJECT_CONTEXT_TYPE_INFO* info);
DEVICE_OBJECT* WdfDeviceWdmGetDeviceObject(WDFDEVICE device);
// In the model this returns the PDO below the filter's own device object.
DEVICE_OBJECT* WdfDeviceWdmGetAttachedDevice(WDFDEVICE device);

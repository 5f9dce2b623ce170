// The filter device: attach decision, start-up, teardown, the stop lock and
// the one-verb operations the other files use.
#include <cstring>

#include "flt.h"

// Registers FltEvtDeviceAdd as the add-device callback.
extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, FltEvtDeviceAdd);
  return WdfDriverCreate(driver, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

// A codec is a target only if its driver key has the zt710x subkey; failing to open either key
// counts as no target.
bool FltIsTargetCodec(DEVICE_OBJECT* pdo) {
  HANDLE driverKey, subKey;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey))) return false;
  bool found = NT_SUCCESS(FltOpenSubKey(driverKey, KL_WIDE("zt710x"), KEY_READ, &subKey));
  if (found) ZwClose(subKey);
  ZwClose(driverKey);
  return found;
}

// Every lock of the context is made usable here, whatever the configuration
// holds, so no path can meet one uninitialised.
static void FltInitLocks(FLT* flt) {
  FltStopLockInit(&flt->stopLock);
  KeInitializeMutex(&flt->reportMutex, 0);
  KeInitializeSpinLock(&flt->jackLock);
  KeInitializeSpinLock(&flt->rewriteLock);
  for (FltNode& n : flt->nodes) {
    KeInitializeMutex(&n.spdifMutex, 0);
    KeInitializeMutex(&n.comboMutex, 0);
  }
}

static void FltDeleteLocks(FLT* flt) {
  KlDeleteDispatcherObject(&flt->stopLock.drained);
  KlDeleteDispatcherObject(&flt->reportMutex);
  for (FltNode& n : flt->nodes) {
    KlDeleteDispatcherObject(&n.spdifMutex);
    KlDeleteDispatcherObject(&n.comboMutex);
  }
}

// For a non-target codec the function returns success without creating a device, so the stack
// builds without this filter.
NTSTATUS FltEvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  DEVICE_OBJECT* pdo = WdfFdoInitWdmGetPhysicalDevice(init);
  if (!pdo) return STATUS_UNSUCCESSFUL;
  if (!FltIsTargetCodec(pdo)) return STATUS_SUCCESS;
  WdfFdoInitSetFilter(init);
  UCHAR minor = IRP_MN_QUERY_INTERFACE;
  // Every query-interface IRP is routed through FltEvtWdmPreprocessQueryInterface.
  NTSTATUS status =
      WdfDeviceInitAssignWdmIrpPreprocessCallback(init, FltEvtWdmPreprocessQueryInterface, IRP_MJ_PNP, &minor, 1);
  if (!NT_SUCCESS(status)) return status;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ContextTypeInfo = &FLT_TYPE_INFO;
  attributes.EvtCleanupCallback = FltEvtDeviceCleanup;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = FltEvtDevicePrepareHardware;
  pnp.EvtDeviceReleaseHardware = FltEvtDeviceReleaseHardware;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  WDFDEVICE device;
  status = WdfDeviceCreate(&init, &attributes, &device);
  if (!NT_SUCCESS(status)) return status;
  FLT* flt = FltGetContext(device);
  flt->wdmDevice = WdfDeviceWdmGetDeviceObject(device);
  flt->pdo = pdo;
  FltInitLocks(flt);
  flt->busHeld = 0;
  flt->lastReportTime = 0;
  flt->reportQueueHead = 0;
  FltLoadConfig(pdo, &flt->config, flt->nodes, kFltNodeCount);
  // Without a full configuration the device stays attached, but the pin state is not reset and no
  // notification slots are made.
  if (!flt->config.loaded) return STATUS_SUCCESS;
  flt->spdifinPatch = flt->config.spdifinPatch != 0;
  FltResetPinState(&flt->shadow);
  return FltAllocNotifySlots(flt, kFltNotifySlotCount);
}

// Sends a query-interface IRP down the stack and waits for it if it pends; the returned status is
// that of the IRP.
NTSTATUS FltQueryBusInterface(DEVICE_OBJECT* device, const GUID& guid, INTERFACE* iface, USHORT size, USHORT version,
                              PVOID specificData) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, 0);
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &iosb);
  if (irp) {
    // A PnP IRP must start with STATUS_NOT_SUPPORTED so a stack that does not handle it leaves
    // that status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &guid;
    s->Parameters.QueryInterface.Size = size;
    s->Parameters.QueryInterface.Version = version;
    s->Parameters.QueryInterface.Interface = iface;
    s->Parameters.QueryInterface.InterfaceSpecificData = specificData;
    status = IofCallDriver(device, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
      status = iosb.Status;
    }
  }
  KlDeleteDispatcherObject(&event);
  return status;
}

// Gives back the reference kept for the exit verbs, when one is kept.
static void FltDropExitReference(FLT* flt) {
  if (!flt->exitBusHeld) return;
  flt->exitBusHeld = 0;
  flt->bus.InterfaceDereference(flt->bus.Context);
}

// Gives back any reference kept from the previous stop before the new query fills flt->bus, so at
// most one bus reference is held at a time.
NTSTATUS FltEvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
  FLT* flt = FltGetContext(device);
  FltDropExitReference(flt);
  NTSTATUS status = FltQueryBusInterface(WdfDeviceWdmGetAttachedDevice(device), GUID_HDAUDIO_BUS_INTERFACE_V2,
                                         reinterpret_cast<INTERFACE*>(&flt->bus), sizeof(flt->bus),
                                         kHdaBusInterfaceV2Version, nullptr);
  if (!NT_SUCCESS(status)) return status;
  flt->busHeld = 1;
  // Node 0 is the root and never gets an own tag.
  for (ULONG i = 1; i < kFltNodeCount; ++i) flt->nodes[i].ownTag = kFltNoTag;
  std::memset(flt->clientCallbacks, 0, sizeof(flt->clientCallbacks));
  std::memset(flt->tagToNode, 0, sizeof(flt->tagToNode));
  std::memset(flt->ownTagLive, 0, sizeof(flt->ownTagLive));
  flt->bus.GetResourceInformation(flt->bus.Context, &flt->codecAddress, &flt->afgNode);
  flt->sdi = 0;
  // Nodes with an S/PDIF association or a slave pin each get an own response tag; the tag must be
  // below 64 because tagToNode is indexed by it.
  for (ULONG i = 1; i < kFltNodeCount && NT_SUCCESS(status); ++i) {
    FltNode& n = flt->nodes[i];
    if (n.assocSpdif || n.slavePin) {
      UCHAR tag = kFltNoTag;
      status = flt->bus.RegisterEventCallback(flt->bus.Context, FltOwnTagCallback, flt, &tag);
      if (!NT_SUCCESS(status)) break;
      if (tag >= kFltNodeCount) {
        flt->bus.UnregisterEventCallback(flt->bus.Context, tag);
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      n.ownTag = tag;
      flt->tagToNode[tag] = static_cast<UCHAR>(i);
      flt->ownTagLive[tag] = 1;
    }
    // Every node from 1 up is recorded as being in power state 3.
    n.powerState = 3;
    if (n.ignoreHpEnable || n.drivenBy) {
      ULONG response;
      // The client's view of the pin keeps bit 7 (headphone enable) and bit 6 (output enable): a
      // response of 0xC0 records both as 1, and an ignoreHpEnable pin is written back as 0x40.
      if (NT_SUCCESS(FltGetVerb(flt, i, kVerbGetPinCtrl, &response))) {
        n.clientHpEnable = (response >> 7) & 1;
        n.clientOutEnable = (response >> 6) & 1;
        if (n.ignoreHpEnable) FltSetVerb(flt, i, kVerbSetPinCtrl, response & 0x7F);
      }
    }
  }
  // On a failed registration, every tag taken so far is given back and the mapping cleared,
  // leaving the stop lock closed.
  if (!NT_SUCCESS(status)) {
    FltUnregisterOwnTags(flt);
    for (ULONG t = 0; t < kFltNodeCount; ++t) {
      if (flt->tagToNode[t]) flt->nodes[flt->tagToNode[t]].ownTag = kFltNoTag;
      flt->tagToNode[t] = 0;
    }
    return status;
  }
  // Opens the stop lock with a count of 1, the device's own hold, which ReleaseHardware later
  // removes.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->stopLock.lock);
  flt->stopLock.stopping = 0;
  flt->stopLock.count = 1;
  KeClearEvent(&flt->stopLock.drained);
  KeReleaseSpinLock(&flt->stopLock.lock, old);
  return STATUS_SUCCESS;
}

void FltUnregisterOwnTags(FLT* flt) {
  for (ULONG t = 0; t < kFltNodeCount; ++t) {
    // The exchange makes each live tag be unregistered once even if two paths call this together.
    if (!__atomic_exchange_n(&flt->ownTagLive[t], 0, __ATOMIC_ACQ_REL)) continue;  // each tag once
    flt->bus.UnregisterEventCallback(flt->bus.Context, static_cast<UCHAR>(t));
  }
}

// Takes one more hold, then removes it and the device's own hold at once. With one work item
// holding, the count goes 3 to 1, so this waits until that item's release reaches 0 and sets
// drained.
NTSTATUS FltEvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
  FLT* flt = FltGetContext(device);
  FltStopLock* sl = &flt->stopLock;
  // When the acquire fails the lock is already closing or was never opened, and nothing is waited
  // for.
  if (NT_SUCCESS(FltStopLockAcquire(sl))) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&sl->lock);
    sl->stopping = 1;
    LONG left = __atomic_sub_fetch(&sl->count, 2, __ATOMIC_SEQ_CST);
    KeReleaseSpinLock(&sl->lock, old);
    if (left > 0) KeWaitForSingleObject(&sl->drained, Executive, KernelMode, 0, nullptr);
  }
  if (flt->busHeld) {
    flt->busHeld = 0;
    FltUnregisterOwnTags(flt);
    flt->exitBusHeld = 1;  // given back at cleanup, after the exit verbs, or at the next start
  }
  return STATUS_SUCCESS;
}

// Sends the exit verbs while a bus reference is still held, then gives that reference back; tags
// are unregistered here only if ReleaseHardware did not already do so.
void FltEvtDeviceCleanup(WDFOBJECT device) {
  FLT* flt = FltGetContext(device);
  FltFreeNotifySlots(flt);
  if (flt->busHeld || flt->exitBusHeld) {
    FltSendExitVerbs(flt);
    if (flt->busHeld) FltUnregisterOwnTags(flt);
    flt->bus.InterfaceDereference(flt->bus.Context);
    flt->busHeld = flt->exitBusHeld = 0;
  }
  // Last, after nothing here can touch the locks.
  FltDeleteLocks(flt);
}

NTSTATUS FltSendVerb(FLT* flt, HDAUDIO_CODEC_TRANSFER* transfer) {
  // The codec address goes into the top four bits of the command, replacing whatever the caller
  // put there.
  transfer->Output.Command = (transfer->Output.Command & 0x0FFFFFFF) | static_cast<ULONG>(flt->codecAddress) << 28;
  return flt->bus.TransferCodecVerbs(flt->bus.Context, 1, transfer, nullptr, nullptr);
}

NTSTATUS FltGetVerb(FLT* flt, ULONG node, ULONG verb12, ULONG* response) {
  HDAUDIO_CODEC_TRANSFER t{};
  // The node goes in bits 20 and up and the 12-bit verb in bits 8 to 19: node 0x14 with verb 0xF07
  // gives 0x014F0700 before the codec address is added.
  t.Output.Command = node << 20 | (verb12 & 0xFFF) << 8;
  NTSTATUS status = FltSendVerb(flt, &t);
  if (!NT_SUCCESS(status)) return status;
  // A codec that did not answer leaves the response invalid: no value was read.
  if (!HdaResponseValid(t.Input.CompleteResponse)) return STATUS_DEVICE_PROTOCOL_ERROR;
  *response = static_cast<ULONG>(t.Input.CompleteResponse);
  return STATUS_SUCCESS;
}

NTSTATUS FltSetVerb(FLT* flt, ULONG node, ULONG verb12, ULONG payload8) {
  HDAUDIO_CODEC_TRANSFER t{};
  // Set verbs here carry an 8-bit payload in the low byte, with the verb in bits 8 to 19.
  t.Output.Command = node << 20 | (verb12 & 0xFFF) << 8 | (payload8 & 0xFF);
  return FltSendVerb(flt, &t);
}

// Starts closed, so every acquire fails until PrepareHardware opens the lock.
void FltStopLockInit(FltStopLock* lock) {
  lock->stopping = 1;
  lock->count = 0;
  KeInitializeSpinLock(&lock->lock);
  KeInitializeEvent(&lock->drained, SynchronizationEvent, 0);
}

// The count is raised before checking stopping, and a refused acquire takes its own increment
// back; if that brings the count to 0, it sets drained so a waiting ReleaseHardware is not left
// waiting.
NTSTATUS FltStopLockAcquire(FltStopLock* lock) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock->lock);
  __atomic_add_fetch(&lock->count, 1, __ATOMIC_SEQ_CST);
  NTSTATUS status = STATUS_SUCCESS;
  if (lock->stopping) {
    if (__atomic_sub_fetch(&lock->count, 1, __ATOMIC_SEQ_CST) == 0) KeSetEvent(&lock->drained, 0, 0);
    status = STATUS_DELETE_PENDING;
  }
  KeReleaseSpinLock(&lock->lock, old);
  return status;
}

// The release that brings the count to 0 wakes ReleaseHardware.
void FltStopLockRelease(FltStopLock* lock) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock->lock);
  if (__atomic_sub_fetch(&lock->count, 1, __ATOMIC_SEQ_CST) == 0) KeSetEvent(&lock->drained, 0, 0);
  KeReleaseSpinLock(&lock->lock, old);
}

// Marks every pin off and every GPIO amplifier off; gpioData is left as it is.
void FltResetPinState(FltPinShadow* shadow) {
  std::memset(shadow->pinOff, 1, sizeof(shadow->pinOff));
  std::memset(shadow->gpioAmpOn, 0, sizeof(shadow->gpioAmpOn));
}

// Sends the configured exit verbs in one synchronous call from nonpaged pool; with no verbs or no
// memory nothing is sent.
void FltSendExitVerbs(FLT* flt) {
  ULONG count = flt->config.exitVerbCount;
  if (count == 0) return;
  auto* list = static_cast<HDAUDIO_CODEC_TRANSFER*>(
      ExAllocatePoolWithTag(NonPagedPool, count * sizeof(HDAUDIO_CODEC_TRANSFER), kFltPoolTag));
  if (!list) return;
  for (ULONG i = 0; i < count; ++i) {
    list[i].Output.Command =
        (flt->config.exitVerbs[i] & 0x0FFFFFFF) | static_cast<ULONG>(flt->codecAddress) << 28;
    list[i].Input.CompleteResponse = 0;
  }
  flt->bus.TransferCodecVerbs(flt->bus.Context, count, list, nullptr, nullptr);
  ExFreePoolWithTag(list, kFltPoolTag);
}

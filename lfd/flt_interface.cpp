// The bus interface handed to the function driver (three members of its own,
// the rest forwarded), the private combo-jack interface and its event slots.
#include <cstring>

#include "flt.h"

// {4DB63AE9-5CAC-4239-8F36-0489E5A56A7D}
const GUID GUID_HDA_COMBO_JACK_INTERFACE = {
    0x4DB63AE9, 0x5CAC, 0x4239, {0x8F, 0x36, 0x04, 0x89, 0xE5, 0xA5, 0x6A, 0x7D}};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The size check applies only when pointers are 64 bits wide. The query handler compares the
// caller's buffer against this same sizeof.
static_assert(sizeof(HDA_COMBO_JACK_INTERFACE) == 64, "the private interface is 64 bytes on x64");
#endif

namespace {

// Each interface's Context is a pool block allocated per query, holding the FLT pointer. Bus and
// jack contexts are different types, so each member must use the helper that matches its
// interface.
FLT* FltOfBus(PVOID context) { return static_cast<FltBusContext*>(context)->flt; }
FLT* FltOfJack(PVOID context) { return static_cast<FltJackContext*>(context)->flt; }

// A forwarding member: the same member below, with the lower context.
template <auto Member, typename R, typename... A>
R FltForward(PVOID context, A... args) {
  // Member points to a function-pointer field of HDAUDIO_BUS_INTERFACE_V2. The call swaps the
  // filter's per-query context for the lower interface's Context, passes the other arguments
  // unchanged and returns whatever the lower member returns.
  FLT* flt = FltOfBus(context);
  return (flt->bus.*Member)(flt->bus.Context, args...);
}
// The parameter is a null pointer of the field's own type. It exists only so R and A can be
// deduced, and its value is never read. The result is the FltForward instance whose signature
// matches the field exactly.
template <auto Member, typename R, typename... A>
constexpr auto FltForwarderOf(R (*)(PVOID, A...)) {
  return &FltForward<Member, R, A...>;
}
// decltype(...){} makes a value-initialized function pointer of the field's type, which drives the
// deduction in FltForwarderOf.
#define FLT_FORWARD(member) \
  FltForwarderOf<&HDAUDIO_BUS_INTERFACE_V2::member>(decltype(HDAUDIO_BUS_INTERFACE_V2::member){})

// The lower references held through this context always equal refCount: one is taken at creation
// in FltAnswerBusQuery, and one more each time this runs.
void FltInterfaceReference(PVOID context) {
  auto* bc = static_cast<FltBusContext*>(context);
  bc->flt->bus.InterfaceReference(bc->flt->bus.Context);
  __atomic_add_fetch(&bc->refCount, 1, __ATOMIC_SEQ_CST);
}

// Until the last reference drops, only the matching lower reference is released. On the last one,
// several steps run while the final lower reference is still held: the own tags are unregistered,
// the optional double function reset is sent to the AFG, and refused transfers are freed. Only
// then is that lower reference released and the context freed.
void FltInterfaceDereference(PVOID context) {
  auto* bc = static_cast<FltBusContext*>(context);
  FLT* flt = bc->flt;
  if (__atomic_sub_fetch(&bc->refCount, 1, __ATOMIC_SEQ_CST) != 0) {
    flt->bus.InterfaceDereference(flt->bus.Context);
    return;
  }
  FltUnregisterOwnTags(flt);
  if (flt->config.doubleResetOnStop) {
    for (int k = 0; k < 2; ++k) FltSetVerb(flt, flt->afgNode, kVerbFunctionReset, 0);
  }
  FltFreeRefusedTransfers(bc);
  flt->bus.InterfaceDereference(flt->bus.Context);
  ExFreePoolWithTag(bc, kFltPoolTag);
}

// Opens the device's driver key and, if the PinConfigOverrideVerbs subkey opens, sets its NumVerbs
// byte to zero. A failure to open either key leaves the registry as it was and is not reported to
// the caller.
void FltClearPinConfigOverrideVerbs(FLT* flt) {
  HANDLE driverKey, subKey;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(flt->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driverKey))) return;
  if (NT_SUCCESS(FltOpenSubKey(driverKey, KL_WIDE("PinConfigOverrideVerbs"), KEY_ALL_ACCESS, &subKey))) {
    FltWriteByteValue(subKey, KL_WIDE("NumVerbs"), 0);
    ZwClose(subKey);
  }
  ZwClose(driverKey);
}

// A report reads the callback and its context under the same lock, so it
// never pairs one registration's callback with another's context.
void FltSetClientCallback(FLT* flt, ULONG tag, FltClientCallback cb) {
  // Both callers bound tag by kFltNodeCount before it indexes here.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  flt->clientCallbacks[tag] = cb;
  KeReleaseSpinLock(&flt->jackLock, old);
}

// The lower bus registers FltClientTagCallback with the FLT as context, so every response for the
// tag reaches the filter first. The client's callback and context go into the slot for the tag the
// lower bus chose. A tag of kFltNodeCount or more is unregistered again and refused with
// STATUS_INVALID_PARAMETER.
NTSTATUS FltRegisterEventCallback(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK callback,
                                  PVOID callbackContext, PUCHAR tag) {
  FLT* flt = FltOfBus(context);
  NTSTATUS status = flt->bus.RegisterEventCallback(flt->bus.Context, FltClientTagCallback, flt, tag);
  if (!NT_SUCCESS(status)) return status;
  if (*tag >= kFltNodeCount) {
    flt->bus.UnregisterEventCallback(flt->bus.Context, *tag);
    return STATUS_INVALID_PARAMETER;
  }
  FltSetClientCallback(flt, *tag, {callback, callbackContext});
  // When configured, every successful registration also zeroes the registry's override verb count.
  if (flt->config.deletePinConfigOverrideVerbs) FltClearPinConfigOverrideVerbs(flt);
  return status;
}

// The slot is cleared before the lower unregistration, so a response arriving in between finds no
// client callback and goes nowhere.
NTSTATUS FltUnregisterEventCallback(PVOID context, UCHAR tag) {
  FLT* flt = FltOfBus(context);
  if (tag >= kFltNodeCount) return STATUS_INVALID_PARAMETER;
  FltSetClientCallback(flt, tag, {});
  return flt->bus.UnregisterEventCallback(flt->bus.Context, tag);
}

void FltJackInterfaceReference(PVOID context) {
  __atomic_add_fetch(&static_cast<FltJackContext*>(context)->refCount, 1, __ATOMIC_SEQ_CST);
}

// The jack context holds no lower reference, unlike the bus context, so the last dereference only
// frees it.
void FltJackInterfaceDereference(PVOID context) {
  auto* jc = static_cast<FltJackContext*>(context);
  if (__atomic_sub_fetch(&jc->refCount, 1, __ATOMIC_SEQ_CST) == 0) ExFreePoolWithTag(jc, kFltPoolTag);
}

// comboMaster is the master pin's node index, and zero means no combo jack is configured. Waiting
// on the master's mutex orders this read after any SetDeviceType or insertion handling already in
// progress.
NTSTATUS FltGetDeviceType(PVOID context, ULONG* type) {
  FLT* flt = FltOfJack(context);
  ULONG m = flt->config.comboMaster;
  if (!m) return STATUS_DEVICE_CONFIGURATION_ERROR;
  NTSTATUS status = KeWaitForSingleObject(&flt->nodes[m].comboMutex, Executive, KernelMode, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  *type = flt->nodes[m].deviceType;
  KeReleaseSpinLock(&flt->jackLock, old);
  KeReleaseMutex(&flt->nodes[m].comboMutex, 0);
  return STATUS_SUCCESS;
}

// Only types 1 and 2 are accepted; 0 is what the jack handler stores on removal. Example: type 2
// with a master whose slavePin is 0x1A persists 2, clears awaitingType and the events, stores the
// type, then marks 0x1A pending. The client then gets a synthesized response for 0x1A with
// presence 0.
NTSTATUS FltSetDeviceType(PVOID context, ULONG type) {
  FLT* flt = FltOfJack(context);
  ULONG m = flt->config.comboMaster;
  if (!m) return STATUS_DEVICE_CONFIGURATION_ERROR;
  if (type != 1 && type != 2) return STATUS_INVALID_PARAMETER;
  FltNode& master = flt->nodes[m];
  NTSTATUS status = KeWaitForSingleObject(&master.comboMutex, Executive, KernelMode, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  FltWriteNodeValue(flt->pdo, m, KL_WIDE("DeviceType"), static_cast<UCHAR>(type));
  FltResetJackEvents(flt, m);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  master.deviceType = static_cast<UCHAR>(type);
  KeReleaseSpinLock(&flt->jackLock, old);
  // Type 1 reports on the master itself; type 2 reports on its slave pin.
  ULONG chosen = type == 1 ? m : master.slavePin;
  flt->nodes[chosen].reportPending = 1;
  FltDeliverPendingReport(flt, chosen);
  KeReleaseMutex(&master.comboMutex, 0);
  return STATUS_SUCCESS;
}

// The object reference is held in the slot until FltUnregisterJackEvent or FltFreeNotifySlots
// releases it. The first unused slot is taken. The new event starts signaled while a type is
// awaited and cleared otherwise, so a late registrant sees the current state. With every slot in
// use, the reference is dropped and STATUS_INSUFFICIENT_RESOURCES returned.
NTSTATUS FltRegisterJackEvent(PVOID context, PVOID key, HANDLE eventHandle) {
  FLT* flt = FltOfJack(context);
  ULONG m = flt->config.comboMaster;
  if (!m) return STATUS_DEVICE_CONFIGURATION_ERROR;
  PVOID object = nullptr;
  // The filter sets and clears the event, so it asks for that right, not just to wait on it.
  NTSTATUS status = ObReferenceObjectByHandle(eventHandle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object,
                                              nullptr);
  if (!NT_SUCCESS(status)) return status;
  auto* event = static_cast<PKEVENT>(object);
  bool kept = false;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  for (ULONG k = 0; k < flt->notifySlotCount && !kept; ++k) {
    FltNotifySlot& slot = flt->notifySlots[k];
    if (slot.used) continue;
    slot = {1, event, eventHandle, key};
    if (flt->nodes[m].awaitingType)
      KeSetEvent(event, 0, 0);
    else
      KeClearEvent(event);
    kept = true;
  }
  KeReleaseSpinLock(&flt->jackLock, old);
  if (kept) return STATUS_SUCCESS;
  ObfDereferenceObject(event);
  return STATUS_INSUFFICIENT_RESOURCES;
}

// Every used slot with this key is released, so one call undoes several registrations under the
// same key. An unknown key changes nothing.
void FltUnregisterJackEvent(PVOID context, PVOID key) {
  FLT* flt = FltOfJack(context);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  for (ULONG k = 0; k < flt->notifySlotCount; ++k) {
    FltNotifySlot& slot = flt->notifySlots[k];
    if (!slot.used || slot.key != key) continue;
    ObfDereferenceObject(slot.event);
    slot = {};
  }
  KeReleaseSpinLock(&flt->jackLock, old);
}

// Completes with no information bytes and returns the same status, so dispatch paths can return
// the call directly.
NTSTATUS FltComplete(IRP* irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Reuses the current stack location for the next-lower device, so no completion routine of this
// driver runs for the IRP.
NTSTATUS FltPassDown(WDFDEVICE device, IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IofCallDriver(WdfDeviceWdmGetAttachedDevice(device), irp);
}

NTSTATUS FltAnswerBusQuery(FLT* flt, IRP* irp, IO_STACK_LOCATION* s) {
  // busHeld gates answering until the filter holds its own lower bus interface.
  if (!flt->busHeld) return FltComplete(irp, STATUS_DEVICE_NOT_READY);
  // The copy is written whole, so a smaller buffer is refused rather than overrun.
  if (s->Parameters.QueryInterface.Size < sizeof(HDAUDIO_BUS_INTERFACE_V2))
    return FltComplete(irp, STATUS_BUFFER_TOO_SMALL);
  // Each query gets its own context with refCount 1, matched by the lower reference taken just
  // before completion.
  auto* bc = static_cast<FltBusContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FltBusContext), kFltPoolTag));
  if (!bc) return FltComplete(irp, STATUS_INSUFFICIENT_RESOURCES);
  bc->refCount = 1;
  bc->flt = flt;
  // The first TransferCodecVerbs through this context adds the setup reads ahead of the client's
  // commands (see FltTranslateRequest).
  bc->firstTransfer = 1;
  KeInitializeSpinLock(&bc->refusedLock);
  bc->refused = nullptr;
  auto* out = reinterpret_cast<HDAUDIO_BUS_INTERFACE_V2*>(s->Parameters.QueryInterface.Interface);
  // Size and Version are copied from the lower interface, not taken from this struct's sizeof.
  out->Size = flt->bus.Size;
  out->Version = flt->bus.Version;
  out->Context = bc;
  out->InterfaceReference = FltInterfaceReference;
  out->InterfaceDereference = FltInterfaceDereference;
  // TransferCodecVerbs and the two event-callback members are the filter's own; every other member
  // forwards with the lower context.
  out->TransferCodecVerbs = FltTransferCodecVerbs;
  out->AllocateCaptureDmaEngine = FLT_FORWARD(AllocateCaptureDmaEngine);
  out->AllocateRenderDmaEngine = FLT_FORWARD(AllocateRenderDmaEngine);
  out->ChangeBandwidthAllocation = FLT_FORWARD(ChangeBandwidthAllocation);
  out->AllocateDmaBuffer = FLT_FORWARD(AllocateDmaBuffer);
  out->FreeDmaBuffer = FLT_FORWARD(FreeDmaBuffer);
  out->FreeDmaEngine = FLT_FORWARD(FreeDmaEngine);
  out->SetDmaEngineState = FLT_FORWARD(SetDmaEngineState);
  out->GetWallClockRegister = FLT_FORWARD(GetWallClockRegister);
  out->GetLinkPositionRegister = FLT_FORWARD(GetLinkPositionRegister);
  out->RegisterEventCallback = FltRegisterEventCallback;
  out->UnregisterEventCallback = FltUnregisterEventCallback;
  out->GetDeviceInformation = FLT_FORWARD(GetDeviceInformation);
  out->GetResourceInformation = FLT_FORWARD(GetResourceInformation);
  out->AllocateDmaBufferWithNotification = FLT_FORWARD(AllocateDmaBufferWithNotification);
  out->FreeDmaBufferWithNotification = FLT_FORWARD(FreeDmaBufferWithNotification);
  out->RegisterNotificationEvent = FLT_FORWARD(RegisterNotificationEvent);
  out->UnregisterNotificationEvent = FLT_FORWARD(UnregisterNotificationEvent);
  flt->bus.InterfaceReference(flt->bus.Context);
  return FltComplete(irp, STATUS_SUCCESS);
}

NTSTATUS FltAnswerJackQuery(FLT* flt, IRP* irp, IO_STACK_LOCATION* s) {
  // The caller has already checked the buffer size; this is offered only when a combo master is
  // configured.
  if (!flt->config.comboMaster) return FltComplete(irp, STATUS_NOT_SUPPORTED);
  auto* jc = static_cast<FltJackContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FltJackContext), kFltPoolTag));
  if (!jc) return FltComplete(irp, STATUS_INSUFFICIENT_RESOURCES);
  jc->refCount = 1;
  jc->flt = flt;
  auto* out = reinterpret_cast<HDA_COMBO_JACK_INTERFACE*>(s->Parameters.QueryInterface.Interface);
  out->Size = sizeof(HDA_COMBO_JACK_INTERFACE);
  out->Version = 1;
  out->Context = jc;
  out->InterfaceReference = FltJackInterfaceReference;
  out->InterfaceDereference = FltJackInterfaceDereference;
  out->GetDeviceType = FltGetDeviceType;
  out->SetDeviceType = FltSetDeviceType;
  out->UnregisterJackEvent = FltUnregisterJackEvent;
  out->RegisterJackEvent = FltRegisterJackEvent;
  return FltComplete(irp, STATUS_SUCCESS);
}

}  // namespace

NTSTATUS FltEvtWdmPreprocessQueryInterface(WDFDEVICE device, PIRP irp) {
  FLT* flt = FltGetContext(device);
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  // Until the configuration is loaded, every query goes down unchanged. A combo-jack query with
  // too small a buffer is also passed down rather than failed.
  if (!flt->config.loaded) return FltPassDown(device, irp);
  const GUID& type = *s->Parameters.QueryInterface.InterfaceType;
  if (IsEqualGUID(type, GUID_HDAUDIO_BUS_INTERFACE_V2)) return FltAnswerBusQuery(flt, irp, s);
  if (IsEqualGUID(type, GUID_HDA_COMBO_JACK_INTERFACE) &&
      s->Parameters.QueryInterface.Size >= sizeof(HDA_COMBO_JACK_INTERFACE))
    return FltAnswerJackQuery(flt, irp, s);
  return FltPassDown(device, irp);
}

// The array is zeroed, so every slot starts unused.
NTSTATUS FltAllocNotifySlots(FLT* flt, ULONG count) {
  flt->notifySlots =
      static_cast<FltNotifySlot*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(FltNotifySlot), kFltPoolTag));
  if (!flt->notifySlots) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(flt->notifySlots, 0, count * sizeof(FltNotifySlot));
  flt->notifySlotCount = count;
  return STATUS_SUCCESS;
}

// Drops each used slot's event reference before freeing the array. With no array, nothing happens.
void FltFreeNotifySlots(FLT* flt) {
  if (!flt->notifySlots) return;
  for (ULONG k = 0; k < flt->notifySlotCount; ++k)
    if (flt->notifySlots[k].used) ObfDereferenceObject(flt->notifySlots[k].event);
  ExFreePoolWithTag(flt->notifySlots, kFltPoolTag);
  flt->notifySlots = nullptr;
  flt->notifySlotCount = 0;
}

// awaitingType and all events change under jackLock, the lock FltRegisterJackEvent uses to pick a
// new event's initial state, so a registration cannot fall between a flag change and the event
// updates.
void FltSignalJackEvents(FLT* flt, ULONG master) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  flt->nodes[master].awaitingType = 1;
  for (ULONG k = 0; k < flt->notifySlotCount; ++k)
    if (flt->notifySlots[k].used) KeSetEvent(flt->notifySlots[k].event, 0, 0);
  KeReleaseSpinLock(&flt->jackLock, old);
}

void FltResetJackEvents(FLT* flt, ULONG master) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  flt->nodes[master].awaitingType = 0;
  for (ULONG k = 0; k < flt->notifySlotCount; ++k)
    if (flt->notifySlots[k].used) KeClearEvent(flt->notifySlots[k].event);
  KeReleaseSpinLock(&flt->jackLock, old);
}

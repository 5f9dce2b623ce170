// The codec filter's device context, per-node record and the operations its
// source files share. Node tables hold the nodes 0..63 only.
#pragma once

#include "hda_bus_interface.h"
#include "kernel.h"

constexpr ULONG kFltPoolTag = 'z' | 't' << 8 | '7' << 16 | '1' << 24;  // "zt71" in a pool dump
constexpr ULONG kFltNodeCount = 64;
constexpr ULONG kFltMaxVerbs = 128;
constexpr ULONG kFltNotifySlotCount = 256;
constexpr UCHAR kFltNoTag = 0xFF;

struct FltConfig {
  UCHAR loaded;
  UCHAR spdifinPatch;
  UCHAR doubleResetOnStop;
  ULONG urSettlingTime;
  ULONG initVerbCount;
  ULONG initVerbs[kFltMaxVerbs + 1];
  ULONG exitVerbCount;
  ULONG exitVerbs[kFltMaxVerbs + 1];
  UCHAR extAmpMask;
  UCHAR deletePinConfigOverrideVerbs;
  UCHAR extAmpCfg[8][4];  // pin A, pin B, mode, polarity
  UCHAR comboMaster;
};

struct FltNode {
  ULONG suppBitsRates;
  ULONG inAmpCaps;
  ULONG outAmpCaps;
  ULONG widgetCaps;
  ULONG suppStreamFormats;
  ULONG pinCaps;
  ULONG subNodeCount;
  ULONG connListEntry;
  ULONG suppPowerStates;
  ULONG pinConfig;
  ULONG pinConfigByte[4];
  ULONG connListLength;
  UCHAR vcPhysical;
  UCHAR vcIsAdc;
  UCHAR vcPin;
  UCHAR streamSlave;
  UCHAR vcOwnerRule;
  UCHAR vcPartner;
  UCHAR vcPowerState;
  UCHAR vcStream;
  UCHAR vcChannel;
  USHORT vcFormat;
  UCHAR vcAmpLeft;
  UCHAR vcAmpRight;
  UCHAR vcOwner;
  UCHAR vcStreamCounted;
  UCHAR vcOwnerCounted;
  UCHAR drivenBy;
  UCHAR vcInputSelect;
  UCHAR outAmpAutoMute;
  UCHAR muteSetLeft;
  UCHAR muteLeft;
  UCHAR muteSetRight;
  UCHAR muteRight;
  KMUTEX spdifMutex;
  UCHAR assocSpdif;
  UCHAR ownTag;
  UCHAR ignoreHpEnable;
  UCHAR postResetPinCtrl;
  UCHAR clientHpEnable;
  UCHAR clientOutEnable;
  UCHAR assocPin;
  UCHAR clientDigConv;
  UCHAR assocPresence;
  UCHAR invertCopyBit;
  UCHAR psActPatch;
  UCHAR powerState;
  UCHAR inAmpIndexFilter;
  UCHAR inAmpIndexAllowed;
  UCHAR comboMaster;
  UCHAR slavePin;
  KMUTEX comboMutex;
  ULONG urHysteresis;
  UCHAR nextPending;
  UCHAR slaveMaster;
  UCHAR urSlave;
  ULONG urSlaveMode;
  UCHAR urNodeA;
  UCHAR urNodeB;
  UCHAR clientUrEnable;
  UCHAR presence;
  UCHAR deviceType;
  UCHAR jackInserted;
  UCHAR awaitingType;
  UCHAR clientTag;
  UCHAR reportPending;
};

struct FltStopLock {
  UCHAR stopping;
  LONG count;
  KEVENT drained;
  KSPIN_LOCK lock;
};

struct FltNotifySlot {
  UCHAR used;
  PKEVENT event;
  HANDLE handle;
  PVOID key;
};

// The pin shadow: the first three fields of the context, copied per transfer.
struct FltPinShadow {
  UCHAR pinOff[kFltNodeCount];
  UCHAR gpioAmpOn[8];
  UCHAR gpioData;
};

struct FltClientCallback {
  PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK callback;
  PVOID context;
};

struct FLT {
  FltPinShadow shadow;
  UCHAR spdifinPatch;
  DEVICE_OBJECT* wdmDevice;
  DEVICE_OBJECT* pdo;
  FltConfig config;
  UCHAR busHeld;
  HDAUDIO_BUS_INTERFACE_V2 bus;
  UCHAR codecAddress;
  UCHAR afgNode;
  ULONG sdi;
  FltStopLock stopLock;
  KMUTEX reportMutex;
  ULONGLONG lastReportTime;
  UCHAR reportQueueHead;
  FltNode nodes[kFltNodeCount];
  FltClientCallback clientCallbacks[kFltNodeCount];  // under jackLock: each pair as one registration wrote it
  UCHAR tagToNode[kFltNodeCount];
  KSPIN_LOCK jackLock;
  ULONG notifySlotCount;
  FltNotifySlot* notifySlots;
  // Beyond the record above: which own tags are registered with the bus right
  // now, so each is unregistered exactly once; the reference kept from
  // ReleaseHardware to cleanup for the exit verbs; and the lock that keeps the
  // counting and filling passes of one transfer together.
  UCHAR ownTagLive[kFltNodeCount];
  UCHAR exitBusHeld;
  KSPIN_LOCK rewriteLock;
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FLT, FltGetContext)

struct FltTransferContext;
struct FltBusContext {
  LONG refCount;
  FLT* flt;
  UCHAR firstTransfer;
  // Beyond the record: refused transfers whose completion has not run. The bus
  // may still complete each; those it never completes go with the interface.
  KSPIN_LOCK refusedLock;
  FltTransferContext* refused;
};

struct FltJackContext {
  LONG refCount;
  FLT* flt;
};

// Adding, preparing and releasing the filter device; the stop lock and one-verb helpers
extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
NTSTATUS FltEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init);
NTSTATUS FltEvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
NTSTATUS FltEvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated);
void FltEvtDeviceCleanup(WDFOBJECT device);
bool FltIsTargetCodec(DEVICE_OBJECT* pdo);
NTSTATUS FltQueryBusInterface(DEVICE_OBJECT* device, const GUID& guid, INTERFACE* iface, USHORT size, USHORT version,
                              PVOID specificData);
NTSTATUS FltSendVerb(FLT* flt, HDAUDIO_CODEC_TRANSFER* transfer);
NTSTATUS FltGetVerb(FLT* flt, ULONG node, ULONG verb12, ULONG* response);
NTSTATUS FltSetVerb(FLT* flt, ULONG node, ULONG verb12, ULONG payload8);
void FltStopLockInit(FltStopLock* lock);
NTSTATUS FltStopLockAcquire(FltStopLock* lock);
void FltStopLockRelease(FltStopLock* lock);
void FltResetPinState(FltPinShadow* shadow);
void FltSendExitVerbs(FLT* flt);
void FltUnregisterOwnTags(FLT* flt);

// The configuration read from the driver key
void FltLoadConfig(DEVICE_OBJECT* pdo, FltConfig* config, FltNode* nodes, ULONG count);
NTSTATUS FltOpenSubKey(HANDLE parent, PCWSTR name, ACCESS_MASK access, HANDLE* key);
NTSTATUS FltReadByteValue(HANDLE key, PCWSTR name, UCHAR* value);
NTSTATUS FltReadDwordValue(HANDLE key, PCWSTR name, ULONG defaultValue, ULONG* value);
NTSTATUS FltReadBinaryValue(HANDLE key, PCWSTR name, void* buffer, ULONG capacity, ULONG* length);
NTSTATUS FltWriteByteValue(HANDLE key, PCWSTR name, UCHAR value);
NTSTATUS FltWriteNodeValue(DEVICE_OBJECT* pdo, ULONG node, PCWSTR suffix, UCHAR value);
void FltNodeValueName(WCHAR* buffer, ULONG capacity, ULONG node, PCWSTR suffix);

// What the client is handed: the bus interface copy and the combo-jack interface
extern const GUID GUID_HDA_COMBO_JACK_INTERFACE;
struct HDA_COMBO_JACK_INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  NTSTATUS (*GetDeviceType)(PVOID context, ULONG* type);
  NTSTATUS (*SetDeviceType)(PVOID context, ULONG type);
  void (*UnregisterJackEvent)(PVOID context, PVOID key);
  NTSTATUS (*RegisterJackEvent)(PVOID context, PVOID key, HANDLE eventHandle);
};
NTSTATUS FltEvtWdmPreprocessQueryInterface(WDFDEVICE device, PIRP irp);
NTSTATUS FltAllocNotifySlots(FLT* flt, ULONG count);
void FltFreeNotifySlots(FLT* flt);
void FltSignalJackEvents(FLT* flt, ULONG master);
void FltResetJackEvents(FLT* flt, ULONG master);

// A client's verb list on its way down, and its answers on the way back
NTSTATUS FltTransferCodecVerbs(PVOID busContext, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers,
                               PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext);
struct FltSentMark;
bool FltTranslateRequest(FltBusContext* bc, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers, ULONG* sentCount,
                         HDAUDIO_CODEC_TRANSFER* sentList, ULONG capacity, FltSentMark* marks, FltPinShadow* copy);
void FltEvalExtAmps(FltPinShadow* copy, FLT* flt);
void FltTranslateResponse(FltBusContext* bc, HDAUDIO_CODEC_TRANSFER* client, ULONG clientCount,
                          HDAUDIO_CODEC_TRANSFER* sent, const FltSentMark* marks, ULONG sentCount);
void FltTransferComplete(HDAUDIO_CODEC_TRANSFER* transfers, PVOID context);
void FltFreeRefusedTransfers(FltBusContext* bc);

// What the fill pass records of each sent entry for the response pass.
struct FltSentMark {
  UCHAR carriesClient;  // 1: carries the client entry clientIndex
  UCHAR rewritten;      // the client entry's rule was a rewriting one
  ULONG clientIndex;
};

// Jack reports: the filter's own tags, the client's, paced and combined presence
void FltOwnTagCallback(HDAUDIO_CODEC_RESPONSE response, PVOID context);
void FltClientTagCallback(HDAUDIO_CODEC_RESPONSE response, PVOID context);
void FltQueueWorkItem(FLT* flt, ULONG node, UCHAR presence, UCHAR query, PIO_WORKITEM_ROUTINE routine);
void FltJackWorkItem(DEVICE_OBJECT* device, PVOID context);
void FltHysteresisWorkItem(DEVICE_OBJECT* device, PVOID context);
void FltCombineWorkItem(DEVICE_OBJECT* device, PVOID context);
void FltCancelReportWorkItem(DEVICE_OBJECT* device, PVOID context);
void FltUpdateSpdifAssociation(FLT* flt, ULONG pin);
void FltHandleComboJack(FLT* flt, ULONG master);
void FltCombineSlavePresence(FLT* flt, ULONG node, UCHAR presence);
void FltUpdatePresence(FLT* flt, ULONG node, UCHAR presence, UCHAR query);
void FltQueueReport(FLT* flt, ULONG node);
void FltUnqueueReport(FLT* flt, ULONG node);
void FltSendReport(FLT* flt, ULONG node);
void FltDeliverPendingReport(FLT* flt, ULONG node);
ULONGLONG FltSynthesizedResponse(FLT* flt, ULONG node, UCHAR presence);

// The node's own tag is registered with the bus right now (not given back at
// the last dereference of a wrapped interface).
inline bool FltOwnTagLive(FLT* flt, const FltNode& n) {
  return n.ownTag < kFltNodeCount && __atomic_load_n(&flt->ownTagLive[n.ownTag], __ATOMIC_ACQUIRE);
}
inline FltNode* FltNodeOf(FLT* flt, ULONG node) { return node < kFltNodeCount ? &flt->nodes[node] : nullptr; }

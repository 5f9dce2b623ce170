// The HD Audio bus driver's published interface (version 2), its records and
// the verb encoding, declared for the model from the published layouts.
#pragma once

#include "kernel.h"

struct HDAUDIO_CODEC_COMMAND {
  ULONG Command;  // codec address 31:28, node 27:20, verb and payload 19:0
};
struct HDAUDIO_CODEC_RESPONSE {
  // Response 31:0; high half: SDataIn 3:0, unsolicited 4, valid 31.
  ULONGLONG CompleteResponse;
};
struct HDAUDIO_CODEC_TRANSFER {
  HDAUDIO_CODEC_COMMAND Output;
  HDAUDIO_CODEC_RESPONSE Input;
};
static_assert(sizeof(HDAUDIO_CODEC_TRANSFER) == 16, "a transfer is 16 bytes");

constexpr ULONGLONG kHdaResponseValid = 1ull << 63;
constexpr ULONGLONG kHdaResponseUnsolicited = 1ull << 36;
inline bool HdaResponseValid(ULONGLONG r) { return (r & kHdaResponseValid) != 0; }
inline ULONG HdaResponseSdi(ULONGLONG r) { return static_cast<ULONG>(r >> 32) & 0xF; }

struct HDAUDIO_STREAM_FORMAT;
struct HDAUDIO_CONVERTER_FORMAT;
struct HDAUDIO_DEVICE_INFORMATION;
typedef ULONG HDAUDIO_STREAM_STATE;

typedef void (*PHDAUDIO_TRANSFER_COMPLETE_CALLBACK)(HDAUDIO_CODEC_TRANSFER* transfers, PVOID context);
typedef void (*PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK)(HDAUDIO_CODEC_RESPONSE response, PVOID context);

typedef NTSTATUS (*PTRANSFER_CODEC_VERBS)(PVOID context, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers,
                                          PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext);
typedef NTSTATUS (*PALLOCATE_CAPTURE_DMA_ENGINE)(PVOID context, UCHAR codecAddress, HDAUDIO_STREAM_FORMAT* format,
                                                 PHANDLE handle, HDAUDIO_CONVERTER_FORMAT* converterFormat);
typedef NTSTATUS (*PALLOCATE_RENDER_DMA_ENGINE)(PVOID context, HDAUDIO_STREAM_FORMAT* format, BOOLEAN stripe,
                                                PHANDLE handle, HDAUDIO_CONVERTER_FORMAT* converterFormat);
typedef NTSTATUS (*PCHANGE_BANDWIDTH_ALLOCATION)(PVOID context, HANDLE handle, HDAUDIO_STREAM_FORMAT* format,
                                                 HDAUDIO_CONVERTER_FORMAT* converterFormat);
typedef NTSTATUS (*PALLOCATE_DMA_BUFFER)(PVOID context, HANDLE handle, SIZE_T requested, MDL** mdl, PSIZE_T allocated,
                                         PUCHAR streamId, PULONG fifoSize);
typedef NTSTATUS (*PFREE_DMA_BUFFER)(PVOID context, HANDLE handle);
typedef NTSTATUS (*PFREE_DMA_ENGINE)(PVOID context, HANDLE handle);
typedef NTSTATUS (*PSET_DMA_ENGINE_STATE)(PVOID context, HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles);
typedef void (*PGET_WALL_CLOCK_REGISTER)(PVOID context, PULONG* wallclock);
typedef NTSTATUS (*PGET_LINK_POSITION_REGISTER)(PVOID context, HANDLE handle, PULONG* position);
typedef NTSTATUS (*PREGISTER_EVENT_CALLBACK)(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine,
                                             PVOID callbackContext, PUCHAR tag);
typedef NTSTATUS (*PUNREGISTER_EVENT_CALLBACK)(PVOID context, UCHAR tag);
typedef NTSTATUS (*PGET_DEVICE_INFORMATION)(PVOID context, HDAUDIO_DEVICE_INFORMATION* info);
typedef void (*PGET_RESOURCE_INFORMATION)(PVOID context, PUCHAR codecAddress, PUCHAR functionGroupStartNode);
typedef NTSTATUS (*PALLOCATE_DMA_BUFFER_WITH_NOTIFICATION)(PVOID context, HANDLE handle, ULONG notificationCount,
                                                           SIZE_T requested, MDL** mdl, PSIZE_T allocated,
                                                           PSIZE_T offsetFromFirstPage, PUCHAR streamId,
                                                           PULONG fifoSize);
typedef NTSTATUS (*PFREE_DMA_BUFFER_WITH_NOTIFICATION)(PVOID context, HANDLE handle, MDL* mdl, SIZE_T size);
typedef NTSTATUS (*PREGISTER_NOTIFICATION_EVENT)(PVOID context, HANDLE handle, PKEVENT event);
typedef NTSTATUS (*PUNREGISTER_NOTIFICATION_EVENT)(PVOID context, HANDLE handle, PKEVENT event);

struct HDAUDIO_BUS_INTERFACE_V2 {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PTRANSFER_CODEC_VERBS TransferCodecVerbs;
  PALLOCATE_CAPTURE_DMA_ENGINE AllocateCaptureDmaEngine;
  PALLOCATE_RENDER_DMA_ENGINE AllocateRenderDmaEngine;
  PCHANGE_BANDWIDTH_ALLOCATION ChangeBandwidthAllocation;
  PALLOCATE_DMA_BUFFER AllocateDmaBuffer;
  PFREE_DMA_BUFFER FreeDmaBuffer;
  PFREE_DMA_ENGINE FreeDmaEngine;
  PSET_DMA_ENGINE_STATE SetDmaEngineState;
  PGET_WALL_CLOCK_REGISTER GetWallClockRegister;
  PGET_LINK_POSITION_REGISTER GetLinkPositionRegister;
  PREGISTER_EVENT_CALLBACK RegisterEventCallback;
  PUNREGISTER_EVENT_CALLBACK UnregisterEventCallback;
  PGET_DEVICE_INFORMATION GetDeviceInformation;
  PGET_RESOURCE_INFORMATION GetResourceInformation;
  PALLOCATE_DMA_BUFFER_WITH_NOTIFICATION AllocateDmaBufferWithNotification;
  PFREE_DMA_BUFFER_WITH_NOTIFICATION FreeDmaBufferWithNotification;
  PREGISTER_NOTIFICATION_EVENT RegisterNotificationEvent;
  PUNREGISTER_NOTIFICATION_EVENT UnregisterNotificationEvent;
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(HDAUDIO_BUS_INTERFACE_V2) == 176, "the published size on x64");
#endif

// {B52AF5FB-424B-4BB9-A160-5B38BE94E568}
inline constexpr GUID GUID_HDAUDIO_BUS_INTERFACE_V2 = {
    0xB52AF5FB, 0x424B, 0x4BB9, {0xA1, 0x60, 0x5B, 0x38, 0xBE, 0x94, 0xE5, 0x68}};
constexpr USHORT kHdaBusInterfaceV2Version = 0x0100;

// Verb ids (12-bit) and the 4-bit verbs with 16-bit payloads.
enum : ULONG {
  kVerbGetParameter = 0xF00,
  kVerbGetConnSelect = 0xF01,
  kVerbSetConnSelect = 0x701,
  kVerbGetConnListEntry = 0xF02,
  kVerbGetPowerState = 0xF05,
  kVerbSetPowerState = 0x705,
  kVerbGetConvStream = 0xF06,
  kVerbSetConvStream = 0x706,
  kVerbGetPinCtrl = 0xF07,
  kVerbSetPinCtrl = 0x707,
  kVerbGetUnsol = 0xF08,
  kVerbSetUnsol = 0x708,
  kVerbGetPinSense = 0xF09,
  kVerbExecPinSense = 0x709,
  kVerbGetDigConv = 0xF0D,
  kVerbSetDigConv1 = 0x70D,
  kVerbGetGpioData = 0xF15,
  kVerbSetGpioData = 0x715,
  kVerbSetGpioMask = 0x716,
  kVerbSetGpioDir = 0x717,
  kVerbGetConfigDefault = 0xF1C,
  kVerbFunctionReset = 0x7FF,
  kVerb4SetFormat = 0x2,
  kVerb4SetAmp = 0x3,
  kVerb4GetFormat = 0xA,
  kVerb4GetAmp = 0xB,
};

inline ULONG HdaVerb(ULONG address, ULONG node, ULONG verb12, ULONG payload8) {
  return address << 28 | (node & 0xFF) << 20 | (verb12 & 0xFFF) << 8 | (payload8 & 0xFF);
}
inline ULONG HdaVerb4(ULONG address, ULONG node, ULONG verb4, ULONG payload16) {
  return address << 28 | (node & 0xFF) << 20 | (verb4 & 0xF) << 16 | (payload16 & 0xFFFF);
}
inline ULONG HdaNodeOf(ULONG command) { return (command >> 20) & 0xFF; }
inline ULONG HdaVerb12Of(ULONG command) { return (command >> 8) & 0xFFF; }
inline ULONG HdaVerb4Of(ULONG command) { return (command >> 16) & 0xF; }
// A 4-bit verb when bits 19:16 name one; 12-bit verbs start with 7 or F.
inline bool HdaIsVerb4(ULONG command) {
  ULONG v = HdaVerb4Of(command);
  return v == kVerb4SetFormat || v == kVerb4SetAmp || v == kVerb4GetFormat || v == kVerb4GetAmp;
}

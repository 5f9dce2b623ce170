// The subset of the kernel, the I/O manager and the driver framework that the
// codec filter calls, over a portable model: IRQL per thread, a counted pool
// with fault injection, locks, events, work items, a virtual interrupt clock
// and an in-memory driver-key registry. Test controls live in kernel_test.h.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint8_t BOOLEAN;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef size_t SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef char16_t WCHAR;
typedef const WCHAR* PCWSTR;
// A wide literal of the model's WCHAR; the real kernel's is wchar_t.
#define KL_WIDE(text) u##text
typedef int32_t NTSTATUS;
typedef UCHAR KIRQL;
typedef ULONG ACCESS_MASK;

#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = (NTSTATUS)0x80000005;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = (NTSTATUS)0xC0000001;
constexpr NTSTATUS STATUS_NOT_SUPPORTED = (NTSTATUS)0xC00000BB;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = (NTSTATUS)0xC000000D;
constexpr NTSTATUS STATUS_ACCESS_DENIED = (NTSTATUS)0xC0000022;
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = (NTSTATUS)0xC0000023;
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = (NTSTATUS)0xC0000024;
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = (NTSTATUS)0xC0000034;
constexpr NTSTATUS STATUS_INVALID_HANDLE = (NTSTATUS)0xC0000008;
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = (NTSTATUS)0xC000009A;
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = (NTSTATUS)0xC00000A3;
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = (NTSTATUS)0xC0000184;
constexpr NTSTATUS STATUS_DEVICE_PROTOCOL_ERROR = (NTSTATUS)0xC0000186;
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = (NTSTATUS)0xC0000182;
constexpr NTSTATUS STATUS_INTERNAL_ERROR = (NTSTATUS)0xC00000E5;
constexpr NTSTATUS STATUS_DELETE_PENDING = (NTSTATUS)0xC0000056;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

enum KPROCESSOR_MODE : UCHAR { KernelMode = 0, UserMode = 1 };
enum KWAIT_REASON { Executive = 0 };
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };

union LARGE_INTEGER {
  LONGLONG QuadPart;
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
bool IsEqualGUID(const GUID& a, const GUID& b);

struct UNICODE_STRING {
  USHORT Length;         // bytes
  USHORT MaximumLength;  // bytes
  WCHAR* Buffer;
};
void RtlInitUnicodeString(UNICODE_STRING* s, PCWSTR text);

// ---- IRQL, pool, locks, dispatcher objects
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL level, KIRQL* old);
void KeLowerIrql(KIRQL level);

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);

struct KSPIN_LOCK {
  uint32_t magic;
  uint32_t held;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
KIRQL KeAcquireSpinLockRaiseToDpc(KSPIN_LOCK* lock);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL old);

struct KlDispatcherState;
struct DISPATCHER_HEADER {
  uint32_t magic;
  uint32_t type;
  KlDispatcherState* state;  // created at initialisation, shared by all waiters
};
struct KEVENT {
  DISPATCHER_HEADER Header;
};
struct KMUTEX {
  DISPATCHER_HEADER Header;
};
typedef KEVENT* PKEVENT;
void KeInitializeEvent(KEVENT* e, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* e, LONG increment, BOOLEAN wait);
void KeClearEvent(KEVENT* e);
LONG KeReadStateEvent(KEVENT* e);
void KeInitializeMutex(KMUTEX* m, ULONG level);
LONG KeReleaseMutex(KMUTEX* m, BOOLEAN wait);
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout);
// Dispatcher objects own host resources the zero-filled kernel model does not;
// a driver frees them with its storage (the real kernel needs no such call).
void KlDeleteDispatcherObject(PVOID object);

// ---- virtual clock
ULONGLONG KeQueryInterruptTime();  // 100 ns units
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);

// ---- object manager (event handles only)
struct OBJECT_TYPE;
typedef OBJECT_TYPE* POBJECT_TYPE;
extern POBJECT_TYPE ExEventObjectType;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID info);
void ObfDereferenceObject(PVOID object);

// ---- devices, IRPs and work items
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
typedef DEVICE_OBJECT* PDEVICE_OBJECT;
typedef IRP* PIRP;
struct MDL;  // memory descriptor lists are only passed through

constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;

typedef void (*PINTERFACE_REFERENCE)(PVOID context);
typedef void (*PINTERFACE_DEREFERENCE)(PVOID context);
struct INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
};

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  uintptr_t Information;
};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  union {
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      INTERFACE* Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
  } Parameters;
};

constexpr int kKlIrpStackSize = 4;
struct IRP {
  IO_STATUS_BLOCK IoStatus;
  IO_STATUS_BLOCK* UserIosb;
  KEVENT* UserEvent;
  int CurrentLocation;  // index into Stack; counts down as the request goes down
  IO_STACK_LOCATION Stack[kKlIrpStackSize];
};

typedef NTSTATUS (*PDRIVER_DISPATCH)(DEVICE_OBJECT* device, IRP* irp);
struct DEVICE_OBJECT {
  DEVICE_OBJECT* AttachedBelow;  // the next device down the stack
  PDRIVER_DISPATCH Dispatch;     // how the device handles a request
  PVOID DeviceExtension;
  struct KlDeviceKey* DriverKey;  // physical device objects only
};

PIRP IoBuildSynchronousFsdRequest(ULONG major, DEVICE_OBJECT* target, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* offset, KEVENT* event, IO_STATUS_BLOCK* iosb);
IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSkipCurrentIrpStackLocation(IRP* irp);
NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IofCompleteRequest(IRP* irp, UCHAR boost);
constexpr UCHAR IO_NO_INCREMENT = 0;

struct IO_WORKITEM;
typedef IO_WORKITEM* PIO_WORKITEM;
typedef void (*PIO_WORKITEM_ROUTINE)(DEVICE_OBJECT* device, PVOID context);
PIO_WORKITEM IoAllocateWorkItem(DEVICE_OBJECT* device);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context);
void IoFreeWorkItem(PIO_WORKITEM item);

// ---- registry
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
};
// Keys carry no security descriptor in the model: the last argument is null.
void InitializeObjectAttributes(OBJECT_ATTRIBUTES* a, UNICODE_STRING* name, ULONG attributes, HANDLE root,
                                PVOID securityDescriptor);

enum KEY_VALUE_INFORMATION_CLASS { KeyValuePartialInformation = 2 };
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* pdo, ULONG keyType, ACCESS_MASK access, HANDLE* key);
NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                         ULONG* resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* name, ULONG titleIndex, ULONG type, const void* data, ULONG size);
NTSTATUS ZwClose(HANDLE key);

#include "wdf.h"

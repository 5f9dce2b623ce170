/* The few kernel types and calls the test filter device needs, laid out as
   the x64 kernel passes them. */
#ifndef KERNEL_DECLARATIONS_H
#define KERNEL_DECLARATIONS_H

#include <stddef.h>
#include <stdint.h>

/* POINTER_ALIGNED pads each ULONG to pointer width, as the kernel lays out the request parameters.
   On x64 the union starts at 8, so OutputBufferLength sits at 8, InputBufferLength at 16 and
   IoControlCode at 24 (0x18). */
#define NTAPI __stdcall
#define POINTER_ALIGNED __attribute__((aligned(sizeof(void*))))

typedef int32_t NTSTATUS;
typedef uint32_t ULONG;
typedef uintptr_t ULONG_PTR;

#define STATUS_SUCCESS ((NTSTATUS)0)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035)

#define FILE_DEVICE_UNKNOWN 0x22
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0e
/* Sizes the dispatch table; DRIVER_OBJECT's layout depends on this count. */
#define IRP_MJ_COUNT 28

typedef struct {
  uint16_t Length;
  uint16_t MaximumLength;
  const wchar_t* Buffer;
} UNICODE_STRING;
/* Length leaves out the terminating null and MaximumLength includes it. For L"ab", sizeof is 6, so
   Length is 4 and MaximumLength 6. */
#define KERNEL_STRING(text) {sizeof(text) - sizeof(wchar_t), sizeof(text), text}

/* Left incomplete: the driver only passes device objects around by pointer. */
typedef struct DEVICE_OBJECT DEVICE_OBJECT;

typedef struct {
  uint8_t MajorFunction;
  uint8_t MinorFunction;
  uint8_t Flags;
  uint8_t Control;
  union {
    struct {
      ULONG OutputBufferLength POINTER_ALIGNED;
      ULONG InputBufferLength POINTER_ALIGNED;
      ULONG IoControlCode POINTER_ALIGNED;
      void* Type3InputBuffer;
    } DeviceIoControl;
    /* Sets the union to four pointers, so DeviceIoControl cannot make it smaller than the kernel's
       layout. */
    void* Others[4];
  } Parameters;
} IO_STACK_LOCATION;

/* The pointer in the union makes Status take pointer width, so Information falls at 8 on x64. */
typedef struct {
  union {
    NTSTATUS Status;
    void* Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK;

/* Fields up to the ones used are declared only to keep their offsets. On x64, Type, Size and
   padding take 8 bytes, MdlAddress 8, Flags and padding 8, SystemBuffer 8 and ThreadListEntry 16,
   so IoStatus lands at 0x30. */
typedef struct IRP {
  int16_t Type;
  uint16_t Size;
  void* MdlAddress;
  ULONG Flags;
  union {
    void* SystemBuffer;
  } AssociatedIrp;
  void* ThreadListEntry[2];
  IO_STATUS_BLOCK IoStatus;
  uint8_t Modes[8];
  void* UserIosb;
  void* UserEvent;
  void* AsynchronousParameters[2];
  void* CancelRoutine;
  void* UserBuffer;
  union {
    struct {
      void* DriverContext[4];
      void* Thread;
      char* AuxiliaryBuffer;
      void* ListEntry[2];
      IO_STACK_LOCATION* CurrentStackLocation;
      void* OriginalFileObject;
    } Overlay;
  } Tail;
} IRP;

typedef NTSTATUS(NTAPI* DRIVER_DISPATCH)(DEVICE_OBJECT* device, IRP* irp);

/* Declared only as far as the dispatch table. DriverUnload at 0x68 is followed directly by
   MajorFunction at 0x70. */
typedef struct DRIVER_OBJECT {
  int16_t Type;
  int16_t Size;
  DEVICE_OBJECT* DeviceObject;
  ULONG Flags;
  void* DriverStart;
  ULONG DriverSize;
  void* DriverSection;
  void* DriverExtension;
  UNICODE_STRING DriverName;
  UNICODE_STRING* HardwareDatabase;
  void* FastIoDispatch;
  void* DriverInit;
  void* DriverStartIo;
  void(NTAPI* DriverUnload)(struct DRIVER_OBJECT* driver);
  DRIVER_DISPATCH MajorFunction[IRP_MJ_COUNT];
} DRIVER_OBJECT;

#ifdef _WIN64
/* Checked on x64 builds only; a 32-bit build compiles with no layout check. */
_Static_assert(offsetof(IRP, IoStatus) == 0x30, "IRP status block");
_Static_assert(offsetof(IRP, Tail.Overlay.CurrentStackLocation) == 0xB8, "IRP stack location");
_Static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) == 0x18, "control code");
_Static_assert(offsetof(DRIVER_OBJECT, DriverUnload) == 0x68, "unload routine");
_Static_assert(offsetof(DRIVER_OBJECT, MajorFunction) == 0x70, "dispatch table");
#endif

/* Kernel routines imported from the system. IofCompleteRequest is declared fastcall, unlike the
   others. */
__declspec(dllimport) NTSTATUS NTAPI IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                                                    ULONG type, ULONG characteristics, uint8_t exclusive,
                                                    DEVICE_OBJECT** device);
__declspec(dllimport) void NTAPI IoDeleteDevice(DEVICE_OBJECT* device);
__declspec(dllimport) NTSTATUS NTAPI IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* target);
__declspec(dllimport) NTSTATUS NTAPI IoDeleteSymbolicLink(UNICODE_STRING* link);
__declspec(dllimport) void __fastcall IofCompleteRequest(IRP* irp, int8_t priorityBoost);

#endif

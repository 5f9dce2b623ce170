// Controls of the kernel model for tests and host programs: what a real
// kernel decides by itself (when work items run, how time passes, what the
// registry holds, when the pool runs dry) is decided here by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel.h"

// Rule breaks the real kernel would stop on (a wait at DISPATCH_LEVEL, an
// uninitialised lock, a double free): recorded, and a test fails on them.
void KlViolation(const std::string& what);
std::vector<std::string> KlTakeViolations();

// Pool: live allocations and fault injection by allocation number.
size_t KlPoolOutstanding();
uint64_t KlPoolAllocationCount();           // allocations made since start
void KlPoolFailAllocation(int64_t number);  // fail the allocation with this count (-1: none)
void KlPoolFailAll(bool fail);

// Virtual interrupt clock. Automatic: a sleep moves the clock to its end.
// Manual: a sleeper waits until the caller moves the clock past its end.
void KlClockSetMs(uint64_t ms);
uint64_t KlClockMs();
void KlClockAdvanceMs(uint64_t ms);
void KlClockSetManual(bool manual);
void KlClockWaitForSleepers(int count);

// Work items run when the caller says, on the caller's thread.
size_t KlWorkPending();
bool KlRunOneWorkItem();
size_t KlRunWorkItems();  // until none is queued, including those queued meanwhile

// Event handles as a user-mode caller would pass them.
HANDLE KlCreateEventHandle(KEVENT* event, ACCESS_MASK granted);
void KlCloseEventHandle(HANDLE handle);
int KlEventReferences(KEVENT* event);

// The in-memory registry of one device's driver key.
struct KlRegValue {
  ULONG type = 0;
  std::vector<UCHAR> data;
};
struct KlRegKey {
  std::map<std::u16string, std::unique_ptr<KlRegKey>> subkeys;  // names lower-cased
  std::map<std::u16string, KlRegValue> values;                  // names lower-cased
};
struct KlDeviceKey {
  KlRegKey root;
  bool openFails = false;
};
KlRegKey* KlRegCreateKey(KlRegKey* parent, const std::u16string& path);  // "a\\b"; creates what is missing
KlRegKey* KlRegFindKey(KlRegKey* parent, const std::u16string& path);
void KlRegSet(KlRegKey* key, const std::u16string& name, ULONG type, std::vector<UCHAR> data);
void KlRegSetDword(KlRegKey* key, const std::u16string& name, uint32_t value);
void KlRegSetByte(KlRegKey* key, const std::u16string& name, uint8_t value);
const KlRegValue* KlRegGet(const KlRegKey* key, const std::u16string& name);
size_t KlRegOpenHandles();
std::u16string KlWide(const std::string& narrow);

// A device stack as the PnP manager builds it: the bus driver's physical
// device object below, the filter (when its add routine creates one) above.
struct KlPnpStack {
  DEVICE_OBJECT* pdo = nullptr;  // the caller's, with its DriverKey and Dispatch
  NTSTATUS DriverEntry(NTSTATUS (*entry)(DRIVER_OBJECT*, UNICODE_STRING*));
  NTSTATUS AddDevice();
  NTSTATUS PrepareHardware();
  NTSTATUS ReleaseHardware();
  void Remove();  // cleanup callback, then the context is freed
  bool HasFilter() const { return device != nullptr; }
  // What the function driver above sends: through the filter when there is one.
  NTSTATUS QueryInterface(const GUID& type, USHORT size, USHORT version, INTERFACE* buffer);
  ~KlPnpStack();

  DRIVER_OBJECT* driver = nullptr;
  WDFDEVICE device = nullptr;
};

// The clients' callbacks and the two dispatchers that turn the settings
// objects' change reports into their events.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "settings_records.h"
#include "vxzl_access.h"

struct NotificationSlot {
  VXNotificationCallback callback;  // null: free
  void* userData;
};

struct NotifyCall {
  int event;
  int value;
};

// Slots are called outside the lock, one at a time per dispatcher; a slot
// being cleared is never called again once its unregistration returns.
class CVXNotificationTable {
 public:
  static constexpr int kSlots = 20;
  static constexpr int kDispatchers = 2;  // the capture and the render notify threads

  // False when every slot is taken. `hook` runs, under the table's lock,
  // when the table was empty.
  bool Register(VXNotificationCallback fn, void* userData, void (*hook)());
  // The longest an unregistration waits for a call of its slot in progress.
  static constexpr int kUnregisterWaitMs = 5000;

  // False when fn holds no slot; `unhook` runs, under the lock, when the
  // table became empty. Returns once no other thread calls the freed slot,
  // or false when a call still runs after kUnregisterWaitMs: the slot stays
  // free, and is not called again once that call has returned.
  bool Unregister(VXNotificationCallback fn, void (*unhook)());
  // Calls every used slot, in index order, with all of `calls` in order.
  void Dispatch(int dispatcher, const NotifyCall* calls, size_t count);

 private:
  struct Busy {
    int slot = -1;
    DWORD thread = 0;
  };

  std::mutex m_mutex;
  std::condition_variable m_slotDone;
  NotificationSlot m_slots[kSlots] = {};
  int m_count = 0;
  Busy m_busy[kDispatchers];
};

CVXNotificationTable& NotificationTable();

// The settings objects' callbacks while a client is registered.
void VX_STDCALL OnCaptureSettingsChanged(int code, int value, void* user);
void VX_STDCALL OnRenderSettingsChanged(int code, int value, void* user);

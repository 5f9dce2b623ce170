/*
 * Holds up to kSlots client callbacks and passes the settings objects' change reports on to them.
 * The capture and render notify threads call OnCaptureSettingsChanged and OnRenderSettingsChanged.
 * Each of these turns one report code into at most two NotifyCalls and hands them to Dispatch
 * under its own dispatcher index. Register and Unregister run on client threads. All of these
 * share m_mutex, and Unregister waits on m_slotDone until the freed slot is no longer busy on
 * another dispatcher thread.
 */
#include "notification_table.h"

#include <chrono>

#include "vista_access.h"

namespace {

enum Dispatcher { kCaptureDispatcher = 0, kRenderDispatcher = 1 };

// Touched only on the capture notify thread; the first check always reports.
uint32_t g_lastFilter = 0xFFFFFFFFu;

}  // namespace

CVXNotificationTable& NotificationTable() {
  static CVXNotificationTable table;
  return table;
}

bool CVXNotificationTable::Register(VXNotificationCallback fn, void* userData, void (*hook)()) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_count == 0) {
    // When the count is zero, every slot is wiped before the hook runs, so the first registration
    // always lands in slot 0.
    for (NotificationSlot& slot : m_slots) slot.callback = nullptr;
    hook();
  }
  for (NotificationSlot& slot : m_slots) {
    if (slot.callback) continue;
    // Nothing checks for a function that is already registered. Registering it twice takes two
    // slots, and each Unregister frees the lowest-index one.
    slot = {fn, userData};
    ++m_count;
    return true;
  }
  return false;
}

bool CVXNotificationTable::Unregister(VXNotificationCallback fn, void (*unhook)()) {
  std::unique_lock<std::mutex> lock(m_mutex);
  int index = 0;
  while (index < kSlots && m_slots[index].callback != fn) ++index;
  if (index == kSlots) return false;
  m_slots[index].callback = nullptr;
  if (--m_count == 0) unhook();
  // The caller's own thread is left out of the wait. A callback that unregisters itself during a
  // dispatch would otherwise wait on itself for the full timeout.
  const DWORD self = GetCurrentThreadId();
  // Bounded: a callback may be waiting for this very thread.
  return m_slotDone.wait_for(lock, std::chrono::milliseconds(kUnregisterWaitMs), [&] {
    for (const Busy& busy : m_busy) {
      if (busy.slot == index && busy.thread != self) return false;
    }
    return true;
  });
}

void CVXNotificationTable::Dispatch(int dispatcher, const NotifyCall* calls, size_t count) {
  if (count == 0) return;
  Busy& busy = m_busy[dispatcher];
  for (int index = 0; index < kSlots; ++index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The slot is copied under the lock, so the callback and userData used below stay a matching
    // pair even if Unregister clears the slot meanwhile. Marking busy before unlocking is what
    // lets Unregister wait for this call.
    const NotificationSlot slot = m_slots[index];
    if (!slot.callback) continue;
    busy = {index, GetCurrentThreadId()};
    lock.unlock();
    // One slot receives every call, in order, before the next slot is visited.
    for (size_t i = 0; i < count; ++i) slot.callback(calls[i].event, calls[i].value, slot.userData);
    lock.lock();
    busy.slot = -1;
    m_slotDone.notify_all();
  }
}

void VX_STDCALL OnCaptureSettingsChanged(int code, int value, void*) {
  NotifyCall calls[2];
  size_t count = 0;
  switch (code) {
    case CaptureChangeCode::Stillvox:
    case CaptureChangeCode::Arrix2:
    case CaptureChangeCode::Arrix3:
    case CaptureChangeCode::Wavecalm: {
      const int filter = VistaGetFilter();
      // A filter event is queued only when the filter can be read and has changed. For example, if
      // Stillvox turns on while the last filter was 0, the read gives 1, which produces
      // FilterChanged(1) followed by StillvoxChanged.
      if (filter != VX_FAILURE && static_cast<uint32_t>(filter) != g_lastFilter) {
        g_lastFilter = static_cast<uint32_t>(filter);
        calls[count++] = {VXNotifyEvent_FilterChanged, filter};
      }
      static constexpr int kSwitchEvents[] = {VXNotifyEvent_StillvoxChanged, VXNotifyEvent_Arrix2Changed,
                                              VXNotifyEvent_Arrix3Changed, VXNotifyEvent_WavecalmChanged};
      // The array is indexed directly by the report code. Its order must therefore match the
      // values of the four switch codes above.
      calls[count++] = {kSwitchEvents[code], value};
      break;
    }
    case CaptureChangeCode::BeamDirection:
      calls[count++] = {VXNotifyEvent_BeamDirectionChanged, value};
      break;
    case CaptureChangeCode::SysFxDisabled:
      calls[count++] = {VXNotifyEvent_APODisabledChanged, value};
      break;
    default:
      break;
  }
  NotificationTable().Dispatch(kCaptureDispatcher, calls, count);
}

void VX_STDCALL OnRenderSettingsChanged(int code, int value, void*) {
  NotifyCall calls[2];
  size_t count = 0;
  switch (code) {
    case RenderChangeCode::EQEnabled:
      calls[count++] = {VXNotifyEvent_EQEnabledChanged, value};
      // A change to the enabled state also sends EQValuesChanged with value 0, so clients reread
      // the gains.
      calls[count++] = {VXNotifyEvent_EQValuesChanged, 0};
      break;
    case RenderChangeCode::EQGains:
      calls[count++] = {VXNotifyEvent_EQValuesChanged, 0};
      break;
    case RenderChangeCode::Stillvox:
      calls[count++] = {VXNotifyEvent_RenderStillvoxChanged, value};
      break;
    default:
      break;
  }
  NotificationTable().Dispatch(kRenderDispatcher, calls, count);
}

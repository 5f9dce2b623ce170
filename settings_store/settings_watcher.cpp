/*
 * Runs the notify thread both settings classes share and guards the callback pair that thread
 * calls. StartSettingsWatcher creates the stop event and a suspended thread; StopSettingsWatcher
 * sets stopNotify and the event, then joins. RunSettingsWatcher waits on the key's change event or
 * the stop event and calls the owner's reload after re-arming. ReportSettingsChanges counts itself
 * in `running`, which StopSettingsCallbacks polls after clearing the callback, so an owner can
 * stop callbacks before it is freed.
 */
#include "settings_watcher.h"

#include <algorithm>

#include "rt_win32.h"
#include "settings_key.h"

namespace {

constexpr DWORD kJoinMs = 1000;
constexpr DWORD kFirstBackoffMs = 100;
constexpr DWORD kLastBackoffMs = 5000;

// The state holds references, so the nulling clears the owner's own members; both callers reach
// here only after the thread has ended.
void CloseHandles(SettingsWatcherState state) {
  CloseHandle(state.thread);
  CloseHandle(state.stopEvent);
  state.thread = nullptr;
  state.stopEvent = nullptr;
}

// The key's notification, armed again on demand; after a failure the key
// is opened afresh, since a deleted key never reports again.
class CVXKeyWatch {
 public:
  // Either handle may be null; Opened reports that, and the thread then gives up.
  CVXKeyWatch() : m_change(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_key(OpenSettingsKeyForNotify()) {}
  ~CVXKeyWatch() {
    Close();
    if (m_change) CloseHandle(m_change);
  }
  CVXKeyWatch(const CVXKeyWatch&) = delete;
  CVXKeyWatch& operator=(const CVXKeyWatch&) = delete;

  bool Opened() const { return m_change && m_key; }
  HANDLE Event() const { return m_change; }

  bool Arm() {
    if (!m_key) m_key = OpenSettingsKeyForNotify();
    if (!m_key) return false;
    // The event is manual-reset, so an old signal is cleared here or the next wait would end at
    // once.
    ResetEvent(m_change);
    // Watches the whole subtree; with the last argument TRUE the call returns at once and signals
    // m_change on the next value write.
    if (RegNotifyChangeKeyValue(m_key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, m_change, TRUE) == ERROR_SUCCESS)
      return true;
    // Closing the key makes the next Arm reopen it.
    Close();
    return false;
  }

 private:
  void Close() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
  }

  HANDLE m_change;
  HKEY m_key;
};

}  // namespace

void StartSettingsWatcher(SettingsWatcherState state, LPTHREAD_START_ROUTINE proc, void* param) {
  if (state.thread) {
    // A zero-time wait that times out means the thread still runs, and it is left alone.
    if (WaitForSingleObject(state.thread, 0) == WAIT_TIMEOUT) return;
    CloseHandles(state);
  }
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent) return;
  // Created suspended so that the owner's members hold the thread and event, and stopNotify is 0,
  // before the thread runs.
  HANDLE thread = CreateThread(nullptr, 0, proc, param, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    CloseHandle(stopEvent);
    // No thread: stopNotify is set to 1, the no-thread state.
    state.stopNotify = 1;
    return;
  }
  state.stopEvent = stopEvent;
  state.thread = thread;
  state.stopNotify = 0;
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  ResumeThread(thread);
  Sleep(0);
}

void StopSettingsWatcher(SettingsWatcherState state) {
  if (!state.thread) return;
  state.stopNotify = 1;
  SetEvent(state.stopEvent);
  // One second first, then without limit.
  if (WaitForSingleObject(state.thread, kJoinMs) == WAIT_TIMEOUT) WaitForSingleObject(state.thread, INFINITE);
  CloseHandles(state);
}

void RunSettingsWatcher(std::atomic<int>& stopNotify, HANDLE stopEvent, void (*reload)(void* owner), void* owner) {
  CVXKeyWatch watch;
  if (!watch.Opened()) {
    stopNotify = 1;  // no watcher; the owner reaps the thread
    return;
  }
  bool armed = watch.Arm();
  // While the key cannot be armed, the waits run 100, 200, 400, 800, 1600, 3200 ms, then 5000 ms
  // from then on.
  DWORD backoff = kFirstBackoffMs;
  while (!stopNotify) {
    if (armed) {
      HANDLE waits[2] = {watch.Event(), stopEvent};
      // Whichever handle fires, stopNotify alone decides whether to stop.
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (stopNotify) break;
      // Armed before the reload, so a write during the reload signals the event again.
      armed = watch.Arm();
      reload(owner);
      continue;
    }
    // Without a notification: wait, never spin, and catch up once armed again.
    if (WaitForSingleObject(stopEvent, backoff) != WAIT_TIMEOUT) break;
    backoff = std::min(backoff * 2, kLastBackoffMs);
    armed = watch.Arm();
    if (armed) {
      backoff = kFirstBackoffMs;
      // A change made while unarmed raised no event, so one reload catches up.
      reload(owner);
    }
  }
  // Set on every exit, a stop request included, so StartSettingsWatcher treats the thread as
  // finished.
  stopNotify = 1;
}

void SetSettingsCallback(SettingsCallbackSlot slot, SettingsChangeCallback fn, void* user) {
  slot.user = user;
  slot.callback = fn;
}

void ReportSettingsChanges(SettingsCallbackSlot slot, const SettingsChange* changes, size_t count) {
  if (count == 0) return;
  // Counted before the callback is read: a StopSettingsCallbacks that already saw 0 has already
  // cleared it, so this report calls nothing.
  ++slot.running;
  SettingsChangeCallback fn = slot.callback;
  void* user = slot.user;
  if (fn)
    for (size_t i = 0; i < count; ++i) fn(changes[i].code, changes[i].value, user);
  --slot.running;
}

void StopSettingsCallbacks(SettingsCallbackSlot slot, HANDLE notifyThread) {
  slot.callback = nullptr;
  // On the notify thread a report may sit lower on the same stack, and waiting for it would never
  // end.
  if (notifyThread && vxrt::ThreadIdOfHandle(notifyThread) == GetCurrentThreadId()) return;
  while (slot.running) Sleep(1);
}

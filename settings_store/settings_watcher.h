// The notify thread that both settings classes run: it watches the settings
// key and reloads its owner after every change; and the owner's callback
// pair, which the thread reads while the owner may replace it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "settings_records.h"

// The owner's members that the watcher works on.
struct SettingsWatcherState {
  std::atomic<int>& stopNotify;  // 1 while no thread runs or once it is asked to stop
  HANDLE& thread;
  HANDLE& stopEvent;  // owned by the owner: only it closes the event
};

// Starts `proc(param)` as the notify thread unless one runs; a thread that
// has given up is reaped first.
void StartSettingsWatcher(SettingsWatcherState state, LPTHREAD_START_ROUTINE proc, void* param);

// Stops the thread and waits for it without limit beyond the first second:
// the owner is never freed under its running thread.
void StopSettingsWatcher(SettingsWatcherState state);

// The notify thread's loop: re-arms the key's notification before every
// reload, so no change between a reload's read and the next wait is lost.
void RunSettingsWatcher(std::atomic<int>& stopNotify, HANDLE stopEvent, void (*reload)(void* owner), void* owner);

// The owner's callback pair and the count of reports in progress.
struct SettingsCallbackSlot {
  std::atomic<SettingsChangeCallback>& callback;
  std::atomic<void*>& user;
  std::atomic<int>& running;
};

// Stores the user before the callback, so no call sees a new callback with an old user.
void SetSettingsCallback(SettingsCallbackSlot slot, SettingsChangeCallback fn, void* user);

// Calls the callback once per change, the pair read once for all of them.
void ReportSettingsChanges(SettingsCallbackSlot slot, const SettingsChange* changes, size_t count);

// Clears the callback and waits until no report runs; on `notifyThread`
// itself it only clears.
void StopSettingsCallbacks(SettingsCallbackSlot slot, HANDLE notifyThread);

// The capture settings object: one owner's copy of the stored capture record,
// its writes (straight to the registry or through the settings service) and
// the notify thread that reloads and reports every change of the key.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "settings_records.h"

class CVXCaptureSettings {
 public:
  CVXCaptureSettings(bool startNotifyThread, BOOL directRegistryWrite);
  ~CVXCaptureSettings();
  CVXCaptureSettings(const CVXCaptureSettings&) = delete;
  CVXCaptureSettings& operator=(const CVXCaptureSettings&) = delete;

  void LoadFiltersInfo(BOOL notify);

  int SetStillvox(int on);
  int SetArrix2(int on);
  int SetArrix3(int on);
  int SetWavecalm(int on);
  int SetSysFxDisabled(int disabled);
  // The switch setters' edits, for a caller that writes a copy of its own:
  // false, `r` untouched, when `r` does not offer the switch.
  static bool EditStillvox(CaptureSettingsRecord& r, int on);
  static bool EditArrix2(CaptureSettingsRecord& r, int on);
  static bool EditArrix3(CaptureSettingsRecord& r, int on);
  static bool EditWavecalm(CaptureSettingsRecord& r, int on);
  int SetFeatures(uint32_t mask);

  int WriteRegistry(CaptureSettingsRecord* rec);
  int WriteRecord(CaptureSettingsRecord* rec);
  int GetRecord(CaptureSettingsRecord* out);

  void RegisterCallback(SettingsChangeCallback fn, void* user);
  // Clears the callback and returns once no call of it is running, so the
  // owner may then destroy what the callback touches. Not from the callback.
  void StopCallbacks();
  void StartNotifyThread();
  static DWORD WINAPI NotifyThreadProc(LPVOID param);

  int WriteService(const CaptureSettingsRecord* rec);
  HANDLE OpenServicePipe();
  BOOL StartSettingsService();
  BOOL IsServiceInstalled();

  void ReadFxProperties();

  void WriteLog(const char* message, int number, int number2, BOOL blankLineFirst);

  CaptureSettingsRecord m_record;
  std::atomic<SettingsChangeCallback> m_pfnCallback;

 private:
  int WriteSwitch(bool (*edit)(CaptureSettingsRecord&, int), int on);

  int m_bServiceChecked;
  int m_bServiceInstalled;
  uint32_t m_bLogging;
  BOOL m_bDirectRegistry;
  std::atomic<int> m_bStopNotify;
  char m_szModuleName[20];
  HANDLE m_hNotifyThread;
  HANDLE m_hStopEvent;

 public:
  std::atomic<void*> m_pCallbackUser;

 private:
  std::atomic<int> m_nCallbacksRunning;  // reports in progress on the notify thread
};

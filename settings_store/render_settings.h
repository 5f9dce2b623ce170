// The render settings object: the render twin of the capture settings object.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "settings_records.h"

class CVXRenderSettings {
 public:
  CVXRenderSettings(bool startNotifyThread, BOOL directRegistryWrite);
  ~CVXRenderSettings();
  CVXRenderSettings(const CVXRenderSettings&) = delete;
  CVXRenderSettings& operator=(const CVXRenderSettings&) = delete;

  void LoadEQInfo(BOOL notify);

  int SetEQEnabled(int on);
  int SetStillvox(int on);
  int SetEQValues(const float gains[10]);
  int SetFeatures(uint32_t mask);

  int WriteRegistry(RenderSettingsRecord* rec);
  int WriteRecord(RenderSettingsRecord* rec);
  int GetRecord(RenderSettingsRecord* out);
  int GetEQValues(float out[10]);

  void RegisterCallback(SettingsChangeCallback fn, void* user);
  // Clears the callback and returns once no call of it is running, so the
  // owner may then destroy what the callback touches. Not from the callback.
  void StopCallbacks();
  void StartNotifyThread();
  static DWORD WINAPI NotifyThreadProc(LPVOID param);

  int WriteService(const RenderSettingsRecord* rec);
  BOOL StartSettingsService();

  void ReadFxProperties();

  void WriteLog(const char* message, int number, int number2, BOOL blankLineFirst);

  RenderSettingsRecord m_record;
  std::atomic<SettingsChangeCallback> m_pfnCallback;

 private:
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

 public:
  int m_nPresetCursor;  // the speaker page's preset enumeration only
};

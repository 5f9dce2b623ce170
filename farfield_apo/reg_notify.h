// Watches one HKLM key with its subtree on a thread of its own and calls
// OnChange with the open key after every change of a value under it.
#pragma once

#include <windows.h>

class CRegNotify {
 public:
  CRegNotify() = default;
  virtual ~CRegNotify() { StopNotify(); }
  CRegNotify(const CRegNotify&) = delete;
  CRegNotify& operator=(const CRegNotify&) = delete;

  // Non-zero when the watch was started.
  BOOL StartNotify(LPCWSTR keyPath);
  // Ends the watch and waits until its thread has returned; 0.
  int StopNotify();

  // TRUE keeps watching, FALSE ends the watch. Runs on the watch thread.
  virtual BOOL OnChange(HKEY) { return TRUE; }

 private:
  static DWORD WINAPI WatchProc(void* context);
  void Watch();
  void CloseEvents();

  HANDLE m_hChange = nullptr;
  HANDLE m_hStop = nullptr;
  HANDLE m_hDone = nullptr;
  wchar_t* m_pszKeyPath = nullptr;
  HANDLE m_hThread = nullptr;
};

#include "reg_notify.h"

#include <cwchar>
#include <new>

namespace {

// A notification registered on the key; the event is reset first, so a wait
// sees only changes after this arm.
bool Arm(HKEY key, HANDLE change) {
  ResetEvent(change);
  return RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, change, TRUE) == ERROR_SUCCESS;
}

void CloseAndClear(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

BOOL CRegNotify::StartNotify(LPCWSTR keyPath) {
  const size_t length = wcslen(keyPath) + 1;
  m_pszKeyPath = new (std::nothrow) wchar_t[length];
  if (!m_pszKeyPath) return FALSE;
  wmemcpy(m_pszKeyPath, keyPath, length);
  m_hChange = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hStop = m_hChange ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  m_hDone = m_hStop ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (m_hDone) m_hThread = CreateThread(nullptr, 0, WatchProc, this, 0, nullptr);
  if (!m_hThread) {
    CloseEvents();
    delete[] m_pszKeyPath;
    m_pszKeyPath = nullptr;
    return FALSE;
  }
  return TRUE;
}

int CRegNotify::StopNotify() {
  if (m_hThread) {
    SetEvent(m_hStop);
    // Nothing the watch uses is freed before it has ended.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseAndClear(m_hThread);
  }
  CloseEvents();
  delete[] m_pszKeyPath;
  m_pszKeyPath = nullptr;
  return 0;
}

void CRegNotify::CloseEvents() {
  CloseAndClear(m_hDone);
  CloseAndClear(m_hStop);
  CloseAndClear(m_hChange);
}

DWORD WINAPI CRegNotify::WatchProc(void* context) {
  static_cast<CRegNotify*>(context)->Watch();
  return 0;
}

void CRegNotify::Watch() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_pszKeyPath, 0, KEY_NOTIFY, &key) == ERROR_SUCCESS) {
    const HANDLE waits[2] = {m_hChange, m_hStop};
    bool armed = Arm(key, m_hChange);
    while (armed) {
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      // Armed again before the report, so a change made while it runs is
      // reported next instead of lost.
      armed = Arm(key, m_hChange);
      if (!OnChange(key)) break;
    }
    RegCloseKey(key);
  }
  SetEvent(m_hDone);
}

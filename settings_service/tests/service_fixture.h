// Machine state the service tests share: the installed service, the stored
// records, the service log and raw clients of the settings pipe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "settings_records.h"

// The service program built beside the tests.
std::string ServiceProgram();

// The baseline records stored, the service log on, the service installed and
// running; false when it does not run. The teardown removes it again.
bool SetUpLoggedService();
void TearDownLoggedService();

// Runs the service program with one argument and returns what it printed.
std::string RunServiceWith(const std::string& argument, DWORD* exitCode = nullptr);

// Installs with "-install" and waits until the service runs and its pipe is
// up; false when that does not happen.
bool InstallAndStartService();
// Removes with "-remove"; returns what it printed.
std::string RemoveServiceProgram();
// Stops and deletes a leftover of an earlier run through the service manager.
void DeleteServiceIfPresent();
// The service's state, or 0 when it cannot be queried.
DWORD QueryServiceState();
bool WaitForServiceState(DWORD state, DWORD timeoutMs);

// Waits until a client could open the settings pipe.
bool WaitForSettingsPipe(DWORD timeoutMs);
// Connects (retrying while the pipe is busy), writes size bytes unless size
// is 0 and disconnects. False when no connection was made in time.
bool SendToSettingsPipe(const void* data, DWORD size, DWORD timeoutMs = 10000);

// "Properties" / "RenProperties" in the 64-bit view; false when not exactly
// one record is stored.
bool ReadStoredRecord(CaptureSettingsRecord* out);
bool ReadStoredRecord(RenderSettingsRecord* out);
// Setup only: stores a record without the service.
void StoreRecordDirectly(const CaptureSettingsRecord& record);
void StoreRecordDirectly(const RenderSettingsRecord& record);
void DeleteSettingsKey();
bool SettingsKeyExists();

// Waits until the stored capture record satisfies the test.
template <class Test>
bool WaitForStoredCapture(Test test, DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    CaptureSettingsRecord record;
    if (ReadStoredRecord(&record) && test(record)) return true;
    Sleep(20);
  } while (GetTickCount64() < end);
  return false;
}

// The service log's "Logging" switch, and the log itself.
void SetServiceLogging(bool on);
std::string ReadServiceLog();
// The messages (with their number) of the service log lines from byte offset
// `after` on, without the date and time.
std::vector<std::string> ServiceLogMessages(size_t after);
// Waits until the service log holds text, counted from the end of after.
bool WaitForServiceLog(const std::string& text, size_t after, DWORD timeoutMs);

// A record that offers every stored feature, everything switched off.
CaptureSettingsRecord BaselineCaptureRecord();
RenderSettingsRecord BaselineRenderRecord();

// Time a 32-bit program needs to start where it runs under emulation.
DWORD ProgramStartAllowanceMs();

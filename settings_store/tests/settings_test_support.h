// Shared support for the settings store's Windows tests: the machine state
// they arrange (settings key, log switches, endpoints), a change recorder and
// a stand-in settings pipe server.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings_records.h"
#include "test_wait.h"

// The registry view this build reads without asking for one.
REGSAM OwnView();
REGSAM OtherView();

// Settings key "Software\Zintor\VXAPO", 64-bit view unless told.
void DeleteSettingsKey();
void StoreSettingsBytes(const wchar_t* name, const void* data, DWORD size, REGSAM view = KEY_WOW64_64KEY);
// The stored bytes; empty when the value is missing.
std::vector<uint8_t> StoredSettingsBytes(const wchar_t* name);
bool StoredCapture(CaptureSettingsRecord* out);
bool StoredRender(RenderSettingsRecord* out);
void StoreCapture(const CaptureSettingsRecord& rec, REGSAM view = KEY_WOW64_64KEY);
void StoreRender(const RenderSettingsRecord& rec, REGSAM view = KEY_WOW64_64KEY);

CaptureSettingsRecord CaptureRecord(uint32_t features);
RenderSettingsRecord RenderRecord(uint32_t features);

// "Logging" under both switch keys; a negative value removes it.
void SetLoggingSwitch(const wchar_t* key, int value, REGSAM view);
void SetBothLoggingSwitches(int value);
std::string ReadFileBytes(const wchar_t* path);  // empty when missing
bool FileExists(const wchar_t* path);
void RemoveLogFiles();

// One endpoint as the device installation writes it into MMDevices.
struct TestEndpoint {
  std::wstring name;  // the endpoint's key name
  const wchar_t* adapter;  // null: no adapter name value
  std::map<std::wstring, std::vector<uint8_t>> fx;  // "FXProperties" values
};
std::vector<uint8_t> Dword(uint32_t v);
// Writes the endpoints under Capture or Render; RemoveTestEndpoints deletes
// every endpoint whose name carries the test tag.
void WriteTestEndpoints(const wchar_t* endpointsKey, const std::vector<TestEndpoint>& endpoints);
void RemoveTestEndpoints();
std::wstring TestEndpointName(const wchar_t* suffix);

// Records change reports from a settings object's notify thread.
class CVXChangeRecorder {
 public:
  static void VX_STDCALL Record(int code, int value, void* user);
  // Waits until at least `count` reports arrived.
  bool WaitFor(size_t count, DWORD ms = 10000);
  std::vector<SettingsChange> Changes();
  void Clear();

 private:
  std::mutex m_mutex;
  std::vector<SettingsChange> m_changes;
};


// A single-instance server on "\\.\pipe\VXZLAPOProperties" that keeps every
// message it reads and, when asked, stores its payload as the service would.
class CVXTestPipeServer {
 public:
  explicit CVXTestPipeServer(bool store, DWORD reconnectDelayMs = 0);
  ~CVXTestPipeServer();
  CVXTestPipeServer(const CVXTestPipeServer&) = delete;
  CVXTestPipeServer& operator=(const CVXTestPipeServer&) = delete;

  std::vector<std::vector<uint8_t>> Messages();
  bool WaitForMessages(size_t count, DWORD ms = 10000);

 private:
  void Serve(HANDLE ready);
  void Keep(const std::vector<uint8_t>& message);

  bool m_store;
  DWORD m_reconnectDelayMs;
  HANDLE m_stop;
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_messages;
  std::thread m_thread;
};

// A client connection that keeps the single pipe instance busy.
HANDLE HoldSettingsPipe();

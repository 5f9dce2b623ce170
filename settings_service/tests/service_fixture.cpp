/*
 * Test helpers that reach the machine state the service uses. The service program is launched as a
 * child with one argument, its service-manager state is queried and polled, its pipe is waited on
 * or written to, its records are read and written in the HKLM 64-bit registry view, and its log
 * switch and log file are handled. Every wait polls against a GetTickCount64 deadline.
 * SetUpLoggedService and TearDownLoggedService bracket a suite: they clear any old service, store
 * the baseline records, switch logging on and install, then remove and switch logging off.
 */
#include "service_fixture.h"

#include <cstring>
#include <vector>

#include "child_process.h"

namespace {

constexpr char kServiceName[] = "VXZLFilters";
constexpr char kPipeName[] = "\\\\.\\pipe\\VXZLAPOProperties";
constexpr wchar_t kSettingsKey[] = L"Software\\Zintor\\VXAPO";
constexpr wchar_t kLogSwitchKey[] = L"Software\\Orvane Electronics\\VXAudioSrv";
// Log file read back by ReadServiceLog.
constexpr char kLogPath[] = "C:\\VXService.log";

// Reads one registry value into a local record, so *out stays untouched on any failure. The result
// is false when the key is missing, the query fails, or the stored size differs from
// sizeof(Record).
template <class Record>
bool ReadValue(const wchar_t* name, Record* out) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  Record record;
  DWORD size = sizeof record;
  LONG status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&record), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size != sizeof record) return false;
  *out = record;
  return true;
}

// Creates the key if needed. Any failure is ignored, and the test later notices it through the
// service's behaviour.
template <class Record>
void StoreValue(const wchar_t* name, const Record& record) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record), sizeof record);
  RegCloseKey(key);
}

}  // namespace

// A 32-bit build gets twelve times the 64-bit allowance, 240 s against 20 s.
DWORD ProgramStartAllowanceMs() {
#ifdef _WIN64
  return 20000;
#else
  return 240000;
#endif
}

std::string ServiceProgram() {
#ifdef _WIN64
  return ProgramFolder() + "VXZLSvc64.exe";
#else
  return ProgramFolder() + "VXZLSvc.exe";
#endif
}

std::string RunServiceWith(const std::string& argument, DWORD* exitCode) {
  // The child's timeout is the start allowance plus another 20 s for the program's own work, such
  // as waiting for a stop.
  return RunProgram(Quoted(ServiceProgram()) + " " + argument, ProgramStartAllowanceMs() + 20000, exitCode);
}

// Returns 0 when the manager or the service cannot be opened or the status query fails. No
// SERVICE_* state is 0, so tests read 0 as "no service".
DWORD QueryServiceState() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  DWORD state = 0;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status;
  if (service != nullptr && QueryServiceStatus(service, &status)) state = status.dwCurrentState;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return state;
}

// The state is checked before the deadline, so a state already reached returns true even with a
// timeout of 0. Polling runs every 50 ms.
bool WaitForServiceState(DWORD state, DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  while (QueryServiceState() != state) {
    if (GetTickCount64() > end) return false;
    Sleep(50);
  }
  return true;
}

bool InstallAndStartService() {
  // The install output is ignored; success is judged by the running state and the open pipe.
  RunServiceWith("-install");
  return WaitForServiceState(SERVICE_RUNNING, ProgramStartAllowanceMs()) && WaitForSettingsPipe(10000);
}

bool SetUpLoggedService() {
  // Clears any old service first, and puts logging and the baseline records in place before the
  // service is installed and started.
  DeleteServiceIfPresent();
  SetServiceLogging(true);
  StoreRecordDirectly(BaselineCaptureRecord());
  StoreRecordDirectly(BaselineRenderRecord());
  return InstallAndStartService();
}

void TearDownLoggedService() {
  // The program's own removal runs first, then the service-manager deletion removes whatever that
  // left behind.
  RemoveServiceProgram();
  DeleteServiceIfPresent();
  SetServiceLogging(false);
}

std::string RemoveServiceProgram() { return RunServiceWith("-remove"); }

void DeleteServiceIfPresent() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    SERVICE_STATUS status;
    // Waits for the stopped state only when the stop control was accepted. A service that is not
    // running is deleted at once.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) WaitForServiceState(SERVICE_STOPPED, 10000);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

bool WaitForSettingsPipe(DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    // WaitNamedPipeA returns at once when no pipe instance exists, so the 20 ms sleep keeps the
    // loop from spinning.
    if (WaitNamedPipeA(kPipeName, 100)) return true;
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
}

bool SendToSettingsPipe(const void* data, DWORD size, DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  HANDLE pipe;
  // CreateFileA fails while the pipe is busy or absent, so it is retried every 10 ms until the
  // deadline.
  while ((pipe = CreateFileA(kPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
         INVALID_HANDLE_VALUE) {
    if (GetTickCount64() > end) return false;
    Sleep(10);
  }
  DWORD written;
  // The write result is not checked: once a connection was made, the function returns true. A size
  // of 0 only connects and disconnects.
  if (size > 0) WriteFile(pipe, data, size, &written, nullptr);
  CloseHandle(pipe);
  return true;
}

bool ReadStoredRecord(CaptureSettingsRecord* out) { return ReadValue(L"Properties", out); }
bool ReadStoredRecord(RenderSettingsRecord* out) { return ReadValue(L"RenProperties", out); }
void StoreRecordDirectly(const CaptureSettingsRecord& record) { StoreValue(L"Properties", record); }
void StoreRecordDirectly(const RenderSettingsRecord& record) { StoreValue(L"RenProperties", record); }

void DeleteSettingsKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_WOW64_64KEY, 0); }

bool SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

void SetServiceLogging(bool on) {
  HKEY key;
  // Opened without KEY_WOW64_64KEY, unlike the settings key, so a 32-bit test build writes the
  // switch in the 32-bit registry view.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogSwitchKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  DWORD value = on ? 1 : 0;
  RegSetValueExW(key, L"Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

std::string ReadServiceLog() {
  // FILE_SHARE_WRITE lets the file open while the service still holds the log for writing.
  // ReadFile is then called in 4 KiB chunks until it returns no bytes.
  HANDLE file = CreateFileA(kLogPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD count;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) text.append(buffer, count);
  CloseHandle(file);
  return text;
}

// Splits the log from byte offset after into CR/LF-terminated lines, dropping any final line
// without a terminator. Each message is the text after the first ": ", with trailing spaces
// trimmed, and lines without ": " are skipped. For example, "a: b c  \r\n" yields "b c".
std::vector<std::string> ServiceLogMessages(size_t after) {
  std::string log = ReadServiceLog();
  std::vector<std::string> messages;
  size_t start = after;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) break;
    std::string line = log.substr(start, end - start);
    start = end + 2;
    size_t text = line.find(": ");
    if (text == std::string::npos) continue;
    std::string message = line.substr(text + 2);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    messages.push_back(message);
  }
  return messages;
}

bool WaitForServiceLog(const std::string& text, size_t after, DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  // The do-while reads the log at least once, even with a timeout of 0.
  do {
    std::string log = ReadServiceLog();
    if (log.size() > after && log.find(text, after) != std::string::npos) return true;
    Sleep(20);
  } while (GetTickCount64() < end);
  return false;
}

CaptureSettingsRecord BaselineCaptureRecord() {
  // Zero-initialised, so every field not set here is 0 and tests can compare whole records with
  // memcmp.
  CaptureSettingsRecord record{};
  record.magic = VX_FILTERS_MAGIC;
  record.features = CaptureFeature::kAllowed;
  record.micGain = 10;
  return record;
}

RenderSettingsRecord BaselineRenderRecord() {
  RenderSettingsRecord record{};
  record.magic = VX_RENINFO_MAGIC;
  record.features = RenderFeature::Stillvox | RenderFeature::EQ;
  return record;
}

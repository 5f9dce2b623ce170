/*
 * Registry, file and pipe helpers that the settings store's Windows tests use to arrange and
 * inspect machine state. Settings values are written to a chosen WOW64 view but read back only
 * from the 64-bit view. Endpoint keys under MMDevices carry a tag in their names so that
 * RemoveTestEndpoints deletes only those keys. CVXChangeRecorder collects change reports arriving
 * on another thread under a mutex. CVXTestPipeServer runs a thread that accepts one client at a
 * time on the settings pipe and reads one message per connection; it keeps messages until the
 * destructor signals the stop event and joins.
 */
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fx_property_keys.h"
#include "settings_key.h"
#include "settings_log.h"
#include "settings_pipe_client.h"

// A pointer size of 8 means a 64-bit process, whose own view is the 64-bit one; OtherView returns
// the opposite view.
REGSAM OwnView() { return sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }
REGSAM OtherView() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

void DeleteSettingsKey() {
  // Both views are cleared because a test may have written to either, and a view whose parent key
  // is missing is skipped.
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zintor", 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
      continue;
    RegDeleteTreeW(key, L"VXAPO");
    RegCloseKey(key);
  }
}

void StoreSettingsBytes(const wchar_t* name, const void* data, DWORD size, REGSAM view) {
  HKEY key;
  // On failure, ASSERT_EQ returns only from this helper, and the calling test carries on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

std::vector<uint8_t> StoredSettingsBytes(const wchar_t* name) {
  HKEY key;
  // Only the 64-bit view is read, so on 64-bit Windows bytes stored with KEY_WOW64_32KEY are not
  // seen here.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return {};
  std::vector<uint8_t> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  // A value larger than 4096 bytes fails with ERROR_MORE_DATA and so also yields an empty vector.
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, bytes.data(), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return {};
  bytes.resize(size);
  return bytes;
}

bool StoredCapture(CaptureSettingsRecord* out) {
  std::vector<uint8_t> b = StoredSettingsBytes(kCaptureValueName);
  // A missing value, or one of any other size, gives false and leaves out untouched.
  if (b.size() != sizeof *out) return false;
  std::memcpy(out, b.data(), sizeof *out);
  return true;
}

bool StoredRender(RenderSettingsRecord* out) {
  std::vector<uint8_t> b = StoredSettingsBytes(kRenderValueName);
  if (b.size() != sizeof *out) return false;
  std::memcpy(out, b.data(), sizeof *out);
  return true;
}

void StoreCapture(const CaptureSettingsRecord& rec, REGSAM view) {
  StoreSettingsBytes(kCaptureValueName, &rec, sizeof rec, view);
}

void StoreRender(const RenderSettingsRecord& rec, REGSAM view) {
  StoreSettingsBytes(kRenderValueName, &rec, sizeof rec, view);
}

CaptureSettingsRecord CaptureRecord(uint32_t features) {
  CaptureSettingsRecord r{};
  r.magic = VX_FILTERS_MAGIC;
  r.features = features;
  return r;
}

RenderSettingsRecord RenderRecord(uint32_t features) {
  RenderSettingsRecord r{};
  r.magic = VX_RENINFO_MAGIC;
  r.features = features;
  return r;
}

void SetLoggingSwitch(const wchar_t* key, int value, REGSAM view) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // A negative value removes the switch rather than storing it, so a test can run with no setting
  // at all.
  if (value < 0) {
    RegDeleteValueW(k, L"Logging");
  } else {
    DWORD v = static_cast<DWORD>(value);
    RegSetValueExW(k, L"Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  RegCloseKey(k);
}

void SetBothLoggingSwitches(int value) {
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    SetLoggingSwitch(kCaptureLogSwitchKey, value, view);
    SetLoggingSwitch(kRenderLogSwitchKey, value, view);
  }
}

std::string ReadFileBytes(const wchar_t* path) {
  // Write sharing lets the test read a log file that the code under test still holds open for
  // writing.
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text(1 << 16, '\0');
  DWORD got = 0;
  // This is a single read of at most 64 KiB, so a longer file comes back truncated and a failed
  // read leaves got at 0, giving an empty string.
  ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(h);
  text.resize(got);
  return text;
}

bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void RemoveLogFiles() {
  DeleteFileW(kCaptureLogPath);
  DeleteFileW(kRenderLogPath);
}

std::vector<uint8_t> Dword(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

namespace {

// The tag marks endpoint key names that tests create, and only names containing it are deleted.
constexpr wchar_t kTestTag[] = L"{vx-test}";
const wchar_t* const kEndpointKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render"};

void SetValue(HKEY parent, const std::wstring& sub, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

}  // namespace

std::wstring TestEndpointName(const wchar_t* suffix) { return std::wstring(L"{0.0.1.00000000}.") + kTestTag + suffix; }

void WriteTestEndpoints(const wchar_t* endpointsKey, const std::vector<TestEndpoint>& endpoints) {
  HKEY root;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, endpointsKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &root, nullptr),
            ERROR_SUCCESS);
  for (const TestEndpoint& e : endpoints) {
    std::wstring props = e.name + L"\\Properties";
    // Without an adapter name, another value is written instead, so the Properties key is still
    // created.
    if (e.adapter)
      SetValue(root, props, kEndpointAdapterNameValue, REG_SZ, e.adapter,
               static_cast<DWORD>((wcslen(e.adapter) + 1) * sizeof(wchar_t)));
    else
      SetValue(root, props, L"{b3f8fa53-0004-438e-9003-51a46e139bfc},2", REG_SZ, L"x", 4);
    std::wstring fx = e.name + L"\\FXProperties";
    // A zero DWORD is written first so the FXProperties key exists even when fx is empty; an fx
    // entry with the same name replaces it.
    SetValue(root, fx, L"{00000000-0000-0000-0000-000000000000},0", REG_DWORD, "\0\0\0\0", 4);
    // Four-byte entries, such as those Dword builds, become REG_DWORD, and every other size
    // becomes REG_BINARY.
    for (const auto& [name, bytes] : e.fx)
      SetValue(root, fx, name.c_str(), bytes.size() == 4 ? REG_DWORD : REG_BINARY, bytes.data(),
               static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(root);
}

void RemoveTestEndpoints() {
  for (const wchar_t* path : kEndpointKeys) {
    HKEY root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &root) != ERROR_SUCCESS)
      continue;
    std::vector<std::wstring> doomed;
    wchar_t name[600];
    // Names are collected first and deleted afterwards, because deleting while enumerating by
    // index would shift later keys past the counter.
    for (DWORD i = 0;; ++i) {
      // len is reset before each call because RegEnumKeyExW overwrites it with the length it
      // found.
      DWORD len = 600;
      if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (wcsstr(name, kTestTag)) doomed.push_back(name);
    }
    for (const std::wstring& n : doomed) RegDeleteTreeW(root, n.c_str());
    RegCloseKey(root);
  }
}

void VX_STDCALL CVXChangeRecorder::Record(int code, int value, void* user) {
  // user is the recorder registered with the callback, and the lock is needed because reports
  // arrive on the notify thread while the test reads them.
  auto* self = static_cast<CVXChangeRecorder*>(user);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->m_changes.push_back({code, value});
}

bool CVXChangeRecorder::WaitFor(size_t count, DWORD ms) {
  return WaitUntil([&] { return Changes().size() >= count; }, ms);
}

std::vector<SettingsChange> CVXChangeRecorder::Changes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_changes;
}

void CVXChangeRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_changes.clear();
}

CVXTestPipeServer::CVXTestPipeServer(bool store, DWORD reconnectDelayMs)
    : m_store(store), m_reconnectDelayMs(reconnectDelayMs), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_thread = std::thread([this, ready] { Serve(ready); });
  // The constructor blocks until Serve has tried to create the pipe, so a client started after
  // construction finds the pipe if creation succeeded.
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

CVXTestPipeServer::~CVXTestPipeServer() {
  SetEvent(m_stop);
  m_thread.join();
  CloseHandle(m_stop);
}

void CVXTestPipeServer::Serve(HANDLE ready) {
  // The pipe is single-instance and inbound only; overlapped mode lets every wait also watch
  // m_stop.
  HANDLE pipe = CreateNamedPipeW(kSettingsPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  // ready is signalled before the failure check, so the constructor never waits forever.
  SetEvent(ready);
  if (pipe == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "settings pipe not created: " << GetLastError();
    return;
  }
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waits[2] = {ov.hEvent, m_stop};
  for (;;) {
    ResetEvent(ov.hEvent);
    // ERROR_PIPE_CONNECTED means a client connected between creation and this call, and it counts
    // as a connection; any other error, or a stop during the wait, ends the loop.
    if (!ConnectNamedPipe(pipe, &ov)) {
      DWORD e = GetLastError();
      if (e == ERROR_IO_PENDING && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      if (e != ERROR_IO_PENDING && e != ERROR_PIPE_CONNECTED) break;
    }
    std::vector<uint8_t> message(4096);
    DWORD got = 0;
    ResetEvent(ov.hEvent);
    // A message longer than 4096 bytes fails with ERROR_MORE_DATA and is not kept.
    BOOL ok = ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        break;
      } else {
        ok = GetOverlappedResult(pipe, &ov, &got, FALSE);
      }
    }
    if (ok) {
      message.resize(got);
      Keep(message);
    }
    // Disconnecting after a single read means a client must reconnect for every message.
    DisconnectNamedPipe(pipe);
    // No instance listens during the delay, so clients meet a busy or missing pipe, and a stop
    // during the delay ends the loop.
    if (WaitForSingleObject(m_stop, m_reconnectDelayMs) == WAIT_OBJECT_0) break;
  }
  CloseHandle(ov.hEvent);
  CloseHandle(pipe);
}

void CVXTestPipeServer::Keep(const std::vector<uint8_t>& message) {
  // A message is stored only when storing was requested and its size is exactly one packet, but
  // every message is appended to m_messages either way.
  if (m_store && message.size() == sizeof(SettingsPacket)) {
    SettingsPacket p;
    std::memcpy(&p, message.data(), sizeof p);
    if (p.type == SettingsPacketType::VXFilters)
      StoreSettingsValue(kCaptureValueName, p.payload, sizeof(CaptureSettingsRecord));
    if (p.type == SettingsPacketType::VXRenInfo)
      StoreSettingsValue(kRenderValueName, p.payload, sizeof(RenderSettingsRecord));
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_messages.push_back(message);
}

std::vector<std::vector<uint8_t>> CVXTestPipeServer::Messages() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_messages;
}

bool CVXTestPipeServer::WaitForMessages(size_t count, DWORD ms) {
  return WaitUntil([&] { return Messages().size() >= count; }, ms);
}

HANDLE HoldSettingsPipe() {
  // CreateFileW is retried until it succeeds or WaitUntil stops retrying, in which case
  // INVALID_HANDLE_VALUE is returned; no sharing plus the one instance taken keep other clients
  // out until the caller closes the handle.
  HANDLE h = INVALID_HANDLE_VALUE;
  WaitUntil([&] {
    h = CreateFileW(kSettingsPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  return h;
}

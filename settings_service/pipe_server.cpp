#include "pipe_server.h"

#include <sddl.h>

#include <atomic>
#include <cstring>

#include "capture_settings.h"
#include "render_settings.h"
#include "service_control.h"
#include "service_log.h"

namespace {

constexpr char kPipeSddl[] = "D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)";
constexpr wchar_t kSettingsKey[] = L"Software\\Zintor\\VXAPO";
// A connected client gets this long to deliver its packet, so that a silent
// one cannot hold the single instance.
constexpr DWORD kReadTimeoutMs = 1000;

std::atomic<HANDLE> g_stopEvent{nullptr};

class ServerLog {
 public:
  explicit ServerLog(bool on) : m_on(on) {}
  void Write(const char* message, int number = -1, BOOL blankLineFirst = FALSE, BOOL truncate = FALSE) const {
    if (m_on) WriteServiceLog(message, number, blankLineFirst, truncate);
  }

 private:
  bool m_on;
};

// The overlapped structure and the receive buffer belong to the pipe's
// pending operation, which may end only when the pipe is closed: they live as
// long as the server.
struct ServerHandles {
  HANDLE ioEvent = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  SettingsPacket packet{};
};

enum class WaitResult { Io, Timeout, Stop };

enum class ReadResult { Complete, Failed, Stop };

// How long a cancelled operation may take to end.
constexpr DWORD kCancelWaitMs = 1000;

// Every watcher opens this key; it must exist before any of them starts.
void CreateSettingsKey() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

WaitResult WaitForIo(HANDLE stop, HANDLE io, DWORD timeoutMs) {
  HANDLE events[2] = {stop, io};
  DWORD result = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0 + 1) return WaitResult::Io;
  return result == WAIT_TIMEOUT ? WaitResult::Timeout : WaitResult::Stop;
}

bool WaitForCompletion(const OVERLAPPED& overlapped) {
  return HasOverlappedIoCompleted(&overlapped) || WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
}

// True once the operation has ended. Wine's 32-bit build may leave a
// cancelled one pending until the client end is dropped as well.
bool EndPendingIo(HANDLE pipe, const OVERLAPPED& overlapped) {
  CancelIoEx(pipe, const_cast<OVERLAPPED*>(&overlapped));
  if (WaitForCompletion(overlapped)) return true;
  DisconnectNamedPipe(pipe);
  return WaitForCompletion(overlapped);
}

void ResetOverlapped(OVERLAPPED* overlapped, HANDLE io) {
  *overlapped = OVERLAPPED{};
  overlapped->hEvent = io;
  ResetEvent(io);
}

bool StartUp(ServerHandles* handles, const ServerLog& log) {
  if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) return false;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return false;
  g_stopEvent = stop;
  if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) return false;
  handles->ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handles->ioEvent == nullptr) return false;
  if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) return false;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSddl, SDDL_REVISION_1, &handles->security,
                                                            nullptr)) {
    return false;
  }
  if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, handles->security, FALSE};
  // First instance only: a pipe of this name made by anyone else means that
  // clients would talk to it, so the service refuses to start.
  handles->pipe = CreateNamedPipeA(kSettingsPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   0, 1000, &attributes);
  if (handles->pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ReportErrorEvent("Unable to create named pipe");
    log.Write("CreateNamedPipe failed", static_cast<int>(error));
    return false;
  }
  return ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);
}

// False when the stop event ended the wait.
bool AwaitClient(ServerHandles* server, HANDLE stop, const ServerLog& log) {
  ResetOverlapped(&server->overlapped, server->ioEvent);
  log.Write("Before ConnectNamedPipe", -1, TRUE);
  if (!ConnectNamedPipe(server->pipe, &server->overlapped) && GetLastError() == ERROR_IO_PENDING &&
      WaitForIo(stop, server->ioEvent, INFINITE) != WaitResult::Io) {
    EndPendingIo(server->pipe, server->overlapped);
    return false;
  }
  log.Write("After ConnectNamedPipe");
  return true;
}

// Reads one message into the server's packet. A message that does not fit, a
// broken pipe and a client that sends nothing in time all come back as Failed;
// an operation that cannot be ended leaves the server as Stop does.
ReadResult ReadPacket(ServerHandles* server, HANDLE stop, DWORD* count, const ServerLog& log) {
  OVERLAPPED* overlapped = &server->overlapped;
  ResetOverlapped(overlapped, server->ioEvent);
  if (!ReadFile(server->pipe, &server->packet, sizeof server->packet, nullptr, overlapped)) {
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      GetOverlappedResult(server->pipe, overlapped, count, FALSE);
      return ReadResult::Failed;
    }
    if (error != ERROR_IO_PENDING) return ReadResult::Failed;
    log.Write("Wait for Read Pipe");
    switch (WaitForIo(stop, server->ioEvent, kReadTimeoutMs)) {
      case WaitResult::Io: break;
      case WaitResult::Timeout:
        return EndPendingIo(server->pipe, *overlapped) ? ReadResult::Failed : ReadResult::Stop;
      case WaitResult::Stop: EndPendingIo(server->pipe, *overlapped); return ReadResult::Stop;
    }
  }
  return GetOverlappedResult(server->pipe, overlapped, count, FALSE) ? ReadResult::Complete : ReadResult::Failed;
}

template <class Record, class Settings>
void StoreRecord(const SettingsPacket& packet, uint32_t magic, Settings* settings) {
  Record record;
  memcpy(&record, packet.payload, sizeof record);
  record.magic = magic;
  settings->WriteRegistry(&record);
}

void StorePacket(const SettingsPacket& packet, CVXCaptureSettings* capture, CVXRenderSettings* render,
                 const ServerLog& log) {
  switch (packet.type) {
    case SettingsPacketType::VXFilters:
      log.Write("Processing VXFilters packet");
      StoreRecord<CaptureSettingsRecord>(packet, VX_FILTERS_MAGIC, capture);
      break;
    case SettingsPacketType::VXRenInfo:
      log.Write("Processing VXRenInfo packet");
      StoreRecord<RenderSettingsRecord>(packet, VX_RENINFO_MAGIC, render);
      break;
    default:
      ReportErrorEvent("Unknown data packet");
      log.Write("Unknown data packet", static_cast<int>(packet.type));
      break;
  }
}

void ServeClients(ServerHandles* server, HANDLE stop, CVXCaptureSettings* capture, CVXRenderSettings* render,
                  const ServerLog& log) {
  for (;;) {
    if (!AwaitClient(server, stop, log)) return;
    // Nothing of the previous client may survive into this pass.
    server->packet = SettingsPacket{};
    DWORD count = 0;
    ReadResult read = ReadPacket(server, stop, &count, log);
    if (read == ReadResult::Stop) return;
    log.Write("Read Pipe", static_cast<int>(count));
    DisconnectNamedPipe(server->pipe);
    if (read != ReadResult::Complete || count != sizeof server->packet || server->packet.magic != VX_PACKET_MAGIC) {
      ReportErrorEvent("Bad data packet");
      log.Write("Bad data packet");
      continue;
    }
    StorePacket(server->packet, capture, render, log);
  }
}

void CleanUp(ServerHandles* handles) {
  if (handles->pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(handles->pipe);
    if (handles->overlapped.hEvent != nullptr) WaitForCompletion(handles->overlapped);
  }
  HANDLE stop = g_stopEvent.exchange(nullptr);
  if (stop != nullptr) CloseHandle(stop);
  if (handles->ioEvent != nullptr) CloseHandle(handles->ioEvent);
  if (handles->security != nullptr) LocalFree(handles->security);
}

}  // namespace

void RunPipeServer(int, char**) {
  CreateSettingsKey();
  CVXCaptureSettings capture(true, TRUE);
  CVXRenderSettings render(false, TRUE);
  ServerLog log(ReadServiceLogSwitch());
  log.Write("Starting service", -1, FALSE, TRUE);
  ServerHandles handles;
  if (StartUp(&handles, log)) {
    ServeClients(&handles, g_stopEvent, &capture, &render, log);
  }
  log.Write("Shutdown cleanup");
  CleanUp(&handles);
}

void SignalPipeServerStop() {
  HANDLE stop = g_stopEvent;
  if (stop != nullptr) SetEvent(stop);
}

/*
 * Sends one settings packet to the settings service through its named pipe, retrying as a
 * PipeRetryPlan says and asking the service control manager to start the service when no open
 * succeeds. SendSettingsPacket runs every sequence of the plan through one CVXPipeOpener, whose
 * Attempt remembers a busy answer so that the following attempt first waits for a free pipe
 * instance. All system calls go through a SettingsPipePorts table, which SystemPipePorts binds to
 * the real pipe, service and sleep calls.
 */
#include "settings_pipe_client.h"

namespace {

// Returns null rather than INVALID_HANDLE_VALUE, so callers test the handle as a boolean; the
// error is written only on failure.
HANDLE OpenPipeOnce(DWORD* error) {
  // Identification only: whoever holds the pipe's name cannot act as the writer.
  HANDLE h = CreateFileW(kSettingsPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  *error = GetLastError();
  return nullptr;
}

BOOL WaitForPipe(DWORD ms) { return WaitNamedPipeW(kSettingsPipeName, ms); }

void SleepFor(DWORD ms) { Sleep(ms); }

}  // namespace

// A function-local static built on first use, so the reference that each CVXPipeOpener keeps stays
// valid for the whole process.
const SettingsPipePorts& SystemPipePorts() {
  static const SettingsPipePorts ports{OpenPipeOnce, RequestSettingsServiceStart, WaitForPipe, SleepFor};
  return ports;
}

HANDLE CVXPipeOpener::Attempt() {
  // Only after a busy answer does it wait, up to 1000 ms; the wait's result is ignored and the
  // open is tried either way.
  if (m_lastBusy) m_ports.waitForPipe(kBusyPipeWaitMs);
  HANDLE h = m_ports.open(&m_lastError);
  // Success or any other error clears the flag, so the next attempt opens without waiting.
  m_lastBusy = !h && m_lastError == ERROR_PIPE_BUSY;
  return h;
}

// With kRenderPipePlan opens is 2: an attempt, a 1 ms sleep, a second attempt, and only then the
// start request and, if granted, one attempt 1500 ms later.
HANDLE CVXPipeOpener::OpenSequence(int opens) {
  for (int i = 0; i < opens; ++i) {
    if (i > 0) m_ports.sleep(1);
    if (HANDLE h = Attempt()) return h;
  }
  m_log("Can't open pipe:", static_cast<int>(m_lastError));
  // A refused start, as from a service already running, ends the sequence without the extra
  // attempt.
  if (!m_ports.startService()) return nullptr;
  m_ports.sleep(kServiceStartWaitMs);
  return Attempt();
}

int SendSettingsPacket(const SettingsPacket& packet, PipeRetryPlan plan, const SettingsPipePorts& ports,
                       SettingsLogSink log) {
  log("Start WriteService", kNoLogNumber, TRUE);
  CVXPipeOpener opener(ports, log);
  HANDLE pipe = nullptr;
  // The opener lives across sequences, so a busy answer at the end of one sequence makes the next
  // sequence's first attempt wait; kCapturePipePlan gives two sequences of one open each.
  for (int s = 0; s < plan.sequences && !pipe; ++s) {
    if (s > 0) ports.sleep(1);
    pipe = opener.OpenSequence(plan.opensPerSequence);
  }
  bool sent = false;
  if (pipe) {
    DWORD written = 0;
    // A short write counts as a failure; the handle is closed either way.
    sent = WriteFile(pipe, &packet, sizeof packet, &written, nullptr) && written == sizeof packet;
    if (sent) ports.sleep(1);
    CloseHandle(pipe);
  }
  log(sent ? "WriteService successful" : "WriteService failed");
  return sent ? 1 : 0;
}

namespace {

// Opens the settings service with `access`; null when the manager or the
// service cannot be opened. The manager handle goes with it.
struct ServiceHandle {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  explicit ServiceHandle(DWORD access) {
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager) service = OpenServiceW(manager, kSettingsServiceName, access);
  }
  ~ServiceHandle() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
};

}  // namespace

BOOL RequestSettingsServiceStart() {
  ServiceHandle h(SERVICE_START);
  // FALSE when the service cannot be opened with start access or the start request fails.
  return h.service && StartServiceW(h.service, 0, nullptr);
}

BOOL QuerySettingsServiceInstalled() {
  // Opening with query access is the whole test; no status is read.
  ServiceHandle h(SERVICE_QUERY_STATUS);
  return h.service != nullptr;
}

// The client side of the settings pipe: one packet per connection, with the
// settings service started on demand when no pipe can be opened.
#pragma once

#include <windows.h>

#include "settings_log.h"
#include "settings_records.h"

constexpr wchar_t kSettingsPipeName[] = L"\\\\.\\pipe\\VXZLAPOProperties";
constexpr wchar_t kSettingsServiceName[] = L"VXZLFilters";

// What the client asks of the system. Tests replace them only to stage what
// the real system cannot produce on demand (a pipe busy at a given moment,
// a refused start).
struct SettingsPipePorts {
  HANDLE (*open)(DWORD* error);    // one open attempt; null and the error on failure
  BOOL (*startService)();          // one start request
  BOOL (*waitForPipe)(DWORD ms);   // waits for a free instance after a busy answer
  void (*sleep)(DWORD ms);
};
const SettingsPipePorts& SystemPipePorts();

// How one write retries: `sequences` open sequences 1 ms apart, each of
// `opensPerSequence` attempts 1 ms apart, then a start request and, when it
// was granted, one more attempt 1500 ms later.
struct PipeRetryPlan {
  int sequences;
  int opensPerSequence;
};
constexpr PipeRetryPlan kCapturePipePlan{2, 1};
constexpr PipeRetryPlan kRenderPipePlan{1, 2};

constexpr DWORD kServiceStartWaitMs = 1500;
constexpr DWORD kBusyPipeWaitMs = 1000;

// Keeps what one write has seen: after a busy answer the next attempt waits
// for a free instance first. The service's one instance stays busy from one
// client until it listens again, so a write made right after another would
// otherwise be lost.
class CVXPipeOpener {
 public:
  CVXPipeOpener(const SettingsPipePorts& ports, SettingsLogSink log) : m_ports(ports), m_log(log) {}
  // One open sequence; logs "Can't open pipe:" with the error when it fails.
  HANDLE OpenSequence(int opens);

 private:
  HANDLE Attempt();

  const SettingsPipePorts& m_ports;
  SettingsLogSink m_log;
  bool m_lastBusy = false;
  DWORD m_lastError = 0;
};

// The whole write of one packet as the plan says, logged; 1 when all 136
// bytes were written.
int SendSettingsPacket(const SettingsPacket& packet, PipeRetryPlan plan, const SettingsPipePorts& ports,
                       SettingsLogSink log);

// Asks the service control manager to start the settings service; TRUE when
// the request was granted (a running service refuses it).
BOOL RequestSettingsServiceStart();
// Whether the settings service exists.
BOOL QuerySettingsServiceInstalled();

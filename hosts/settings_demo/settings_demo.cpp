// Shows the settings system at work:
//   step 1 writes a capture and a render record straight to the registry
//          through the settings classes and prints them decoded;
//   step 2 installs the settings service, switches one capture and one render
//          setting through it from this process, and prints the change reports
//          that a second process (this program with "listen") received; then
//          it removes the service.
// Usage: settings_demo [path of the service program]
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture_settings.h"
#include "render_settings.h"
#include "settings_pipe_client.h"

namespace {

#ifdef _WIN64
// The service program's file name differs between 64-bit and 32-bit builds; main looks for it in
// this program's folder unless a path is given on the command line.
constexpr char kServiceProgram[] = "VXZLSvc64.exe";
#else
constexpr char kServiceProgram[] = "VXZLSvc.exe";
#endif

// Each call leaves in one write, so that the lines of the two processes
// never mix within a line.
void Say(const char* format, ...) {
  // The text is formatted into one buffer and then sent with a single fputs; vsnprintf cuts
  // anything past 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fputs(text, stdout);
  fflush(stdout);
}

// Wraps a path in double quotes so that a path with spaces stays one argument on a CreateProcess
// command line, e.g. C:\My Tools\svc.exe becomes "C:\My Tools\svc.exe".
std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted.append(path).push_back('"');
  return quoted;
}

// GetModuleFileNameA with a null module gives the path of the running executable, and length is
// the number of characters it wrote.
std::string ThisProgram() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

// Keeps this program's path up to and including its last backslash, then appends name, e.g.
// C:\demo\settings_demo.exe and "svc.exe" give C:\demo\svc.exe; with no backslash, npos + 1 wraps
// to 0 and the result is name alone.
std::string Beside(const char* name) {
  std::string self = ThisProgram();
  return self.substr(0, self.find_last_of('\\') + 1) + name;
}

// micGain is printed divided by 10, so the 10 that StepDirect writes shows as 1.0.
void PrintCapture(const CaptureSettingsRecord& r) {
  Say("  capture record: magic 0x%08X, features 0x%X, stillvox %u, arrix2 %u, arrix3 %u, wavecalm %u,\n"
      "                  beam direction %d degrees, mic gain %.1f, system effects disabled %u\n",
      r.magic, r.features, r.stillvox, r.arrix2, r.arrix3, r.wavecalm, r.beamDirection, r.micGain / 10.0,
      r.sysFxDisabled);
}

// The record's stillvox field is printed under the label noise filter, and all ten EQ gains are
// printed in one line.
void PrintRender(const RenderSettingsRecord& r) {
  const float* g = r.eqGains;
  Say("  render record:  magic 0x%08X, features 0x%X, noise filter %u, equalizer %u, surround 0x%X\n"
      "                  EQ gains (dB): %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n",
      r.magic, r.features, r.stillvox, r.eqEnabled, r.surroundFlags, g[0], g[1], g[2], g[3], g[4], g[5], g[6],
      g[7], g[8], g[9]);
}

// Runs a program, waits for its end and returns its exit code (-1 when it
// could not be started).
int RunAndWait(const std::string& commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // CreateProcessA may write into its command-line buffer, so it gets a modifiable copy rather
  // than the caller's const string.
  std::string line = commandLine;
  // With no creation flags the child runs in this console, so its output appears among this
  // program's lines.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  // If GetExitCodeProcess fails, code stays 0 and the run is reported as exit code 0.
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return static_cast<int>(code);
}

// Names the four states the wait loop expects; any other state, e.g. paused, prints as other.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
  }
  return "other";
}

// Waits until the service runs with its pipe open. A loaded machine can make
// Wine's service manager give up on a slow start: a stopped service is
// started again until the time is up.
bool WaitForServiceRunning(DWORD timeoutMs) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  // The deadline uses the 64-bit tick count, so it does not wrap during the wait.
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  bool running = false;
  // 0 is none of the SERVICE_ state values, so the first successful query always prints the state;
  // after that only changes are printed.
  DWORD shown = 0;
  while (!running && GetTickCount64() < end) {
    // The service is opened anew each round because right after -install it may not exist yet;
    // START access is what allows a stopped service to be started again below.
    SC_HANDLE service = OpenServiceW(manager, kSettingsServiceName, SERVICE_QUERY_STATUS | SERVICE_START);
    SERVICE_STATUS status{};
    if (service != nullptr && QueryServiceStatus(service, &status)) {
      if (status.dwCurrentState != shown) Say("  Service state: %s\n", StateName(shown = status.dwCurrentState));
      if (status.dwCurrentState == SERVICE_STOPPED) {
        Say("  The service is stopped; starting it again.\n");
        StartServiceW(service, 0, nullptr);
      }
      // A running state alone is not enough: the pipe must also have an instance free within 100
      // ms, so that clients made after this returns can connect.
      running = status.dwCurrentState == SERVICE_RUNNING && WaitNamedPipeW(kSettingsPipeName, 100);
    }
    if (service != nullptr) CloseServiceHandle(service);
    if (!running) Sleep(250);
  }
  CloseServiceHandle(manager);
  return running;
}

// Unknown codes print as ? rather than failing.
const char* CaptureCodeName(int code) {
  switch (code) {
    case CaptureChangeCode::Stillvox: return "Stillvox";
    case CaptureChangeCode::Arrix2: return "Arrix2";
    case CaptureChangeCode::Arrix3: return "Arrix3";
    case CaptureChangeCode::Wavecalm: return "Wavecalm";
    case CaptureChangeCode::BeamDirection: return "BeamDirection";
    case CaptureChangeCode::Spare32: return "Spare32";
    case CaptureChangeCode::MicGain: return "MicGain";
    case CaptureChangeCode::SysFxDisabled: return "SysFxDisabled";
  }
  return "?";
}

const char* RenderCodeName(int code) {
  switch (code) {
    case RenderChangeCode::EQEnabled: return "EQEnabled";
    case RenderChangeCode::EQGains: return "EQGains";
    case RenderChangeCode::Stillvox: return "Stillvox";
    case RenderChangeCode::Spare56: return "Spare56";
    case RenderChangeCode::SurroundFlags: return "SurroundFlags";
  }
  return "?";
}

// The last argument is the context given to RegisterCallback, which is null here.
void VX_STDCALL OnCaptureChange(int code, int value, void*) {
  Say("    listener: CaptureChangeCode.%s = %d\n", CaptureCodeName(code), value);
}

void VX_STDCALL OnRenderChange(int code, int value, void*) {
  Say("    listener: RenderChangeCode.%s = %d\n", RenderCodeName(code), value);
}

// The second process: reports every change until the event is signalled.
int Listen(const char* eventName) {
  // StepThroughService creates both events under names built from its process id; done is opened
  // only to wait on and ready only to be set.
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, eventName);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(eventName) + ".ready").c_str());
  // Returning here without setting ready leaves the parent to wait out its 300-second timeout.
  if (done == nullptr || ready == nullptr) return 1;
  // Both objects are constructed with FALSE, the same way step 2 constructs the objects it changes
  // settings through.
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  capture.RegisterCallback(OnCaptureChange, nullptr);
  render.RegisterCallback(OnRenderChange, nullptr);
  // The notify threads arm their watch a moment after they start; a change
  // made before that would pass unseen.
  Sleep(1000);
  SetEvent(ready);
  // Waits at most two minutes for done, then stops both callbacks before the objects go out of
  // scope.
  WaitForSingleObject(done, 120000);
  capture.StopCallbacks();
  render.StopCallbacks();
  return 0;
}

// Writes one record of each kind through objects constructed with TRUE, then constructs new
// objects and prints their m_record, showing what a fresh reader gets.
void StepDirect() {
  Say("Step 1: write both records straight to HKLM\\Software\\Zintor\\VXAPO (direct mode).\n");
  CVXCaptureSettings capture(false, TRUE);
  CVXRenderSettings render(false, TRUE);
  // Value-initialised, so every field not set below, such as arrix2 and sysFxDisabled, is written
  // as 0.
  CaptureSettingsRecord c{};
  c.features = CaptureFeature::kAllowed;
  c.stillvox = 0;
  c.arrix3 = 1;
  c.wavecalm = 1;
  c.beamDirection = -18;
  c.micGain = 10;
  RenderSettingsRecord r{};
  r.features = RenderFeature::Stillvox | RenderFeature::EQ;
  r.eqEnabled = 0;
  // One gain for each of the ten bands; memcpy copies sizeof gains, 40 bytes, into eqGains.
  const float gains[10] = {3.0f, 2.0f, 1.0f, 0.0f, -1.0f, -1.5f, 0.0f, 1.5f, 2.5f, 4.0f};
  memcpy(r.eqGains, gains, sizeof gains);
  r.surroundFlags = RenderSurround::SurroundAvailable;
  Say("  WriteRecord (capture) returned %d\n", capture.WriteRecord(&c));
  Say("  WriteRecord (render) returned %d\n", render.WriteRecord(&r));
  Say("  Read back by new settings objects:\n");
  CVXCaptureSettings captureReader(false, FALSE);
  CVXRenderSettings renderReader(false, FALSE);
  PrintCapture(captureReader.m_record);
  PrintRender(renderReader.m_record);
}

// Runs install, wait for the service and its pipe, start the listener, wait for ready, one change
// on each side, read back, signal done, wait for the listener, remove. Returns whether the
// listener process was created, even if it never became ready.
bool StepThroughService(const std::string& service) {
  Say("\nStep 2: install the settings service and change settings through it (client mode).\n");
  Say("  Running: %s -install\n", service.c_str());
  // The exit code of -install is only printed; the wait below decides whether the step goes on.
  Say("  -install exited with %d\n", RunAndWait(Quoted(service) + " -install"));
  if (!WaitForServiceRunning(300000)) {
    Say("  The service did not come up.\n");
    return false;
  }
  Say("  The service runs and its pipe is open.\n");

  // The process id makes the names unique to this run, e.g. process 4242 gives VXSettingsDemo.4242
  // and VXSettingsDemo.4242.ready.
  const std::string eventName = "VXSettingsDemo." + std::to_string(GetCurrentProcessId());
  // Both are manual-reset and start unsignalled; they exist before the listener starts, so its
  // OpenEventA calls find them.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (eventName + ".ready").c_str());
  Say("  Starting the listener: a second process with its own settings objects and notify threads.\n");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION listener{};
  std::string line = Quoted(ThisProgram()) + " listen " + eventName;
  bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &listener);
  // If the listener was not created or not ready within 300 seconds, no setting is changed.
  if (started && WaitForSingleObject(ready, 300000) == WAIT_OBJECT_0) {
    CVXCaptureSettings capture(false, FALSE);
    CVXRenderSettings render(false, FALSE);
    Say("  This process: capture SetStillvox(1) ...\n");
    Say("  This process: SetStillvox returned %d\n", capture.SetStillvox(1));
    // A second's pause after each change gives the listener time to print its report before this
    // process prints the next line.
    Sleep(1000);
    Say("  This process: render SetEQEnabled(1) ...\n");
    Say("  This process: SetEQEnabled returned %d\n", render.SetEQEnabled(1));
    Sleep(1000);
    // Fresh objects are used for the read-back rather than the ones that made the changes.
    CVXCaptureSettings captureReader(false, FALSE);
    CVXRenderSettings renderReader(false, FALSE);
    Say("  Stored now:\n");
    PrintCapture(captureReader.m_record);
    PrintRender(renderReader.m_record);
  } else {
    Say("  The listener did not start.\n");
  }
  // done is set on every path, so a listener that started but never became ready is still told to
  // finish.
  SetEvent(done);
  if (started) {
    // Waits at most 30 seconds for the listener to exit before closing its handles.
    WaitForSingleObject(listener.hProcess, 30000);
    CloseHandle(listener.hProcess);
    CloseHandle(listener.hThread);
  }
  CloseHandle(done);
  CloseHandle(ready);
  Say("  Running: %s -remove\n", service.c_str());
  Say("  -remove exited with %d\n", RunAndWait(Quoted(service) + " -remove"));
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  // "listen <event name>" runs this program as the step-2 listener; any other first argument is
  // taken as the service program's path.
  if (argc > 2 && strcmp(argv[1], "listen") == 0) return Listen(argv[2]);
  std::string service = argc > 1 ? argv[1] : Beside(kServiceProgram);
  StepDirect();
  return StepThroughService(service) ? 0 : 1;
}

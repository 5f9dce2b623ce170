/*
 * Acts on the first command-line argument: it installs the service, removes it, runs the pipe
 * server in console debug mode, prints usage, or hands the process to the service dispatcher.
 * Under the dispatcher, ServiceMain registers ServiceControlHandler, reports start-pending, runs
 * the pipe server until the stop event ends it, and then reports stopped with the error that
 * ReportErrorEvent saved last. The handler thread and the service thread both send their reports
 * through ReportServiceStatus, which holds one lock and numbers pending reports with a rising
 * checkpoint. Debug mode must be set before the server runs: reports then succeed without effect
 * and no event is written.
 */
#include "service_control.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "pipe_server.h"

namespace {

constexpr DWORD kErrorTextSize = 256;

// This is set only by SetServiceDebugMode and read by every report and event call, which may run
// on the handler thread.
std::atomic<bool> g_debug{false};
// This holds the last error captured by ReportErrorEvent, and ServiceMain passes it as the exit
// code of the final stopped report.
std::atomic<DWORD> g_savedError{0};

// The handler thread and the service thread both report; each report is one
// consistent status.
SRWLOCK g_statusLock = SRWLOCK_INIT;
// The fields that no report sets (service type, specific exit code) keep these values between
// reports.
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// It rises with each pending report and is never reset, so stop-pending reports go on counting
// from where the start-pending ones ended; RUNNING and STOPPED report 0 instead.
DWORD g_checkPoint = 1;

// The shared lock keeps this read from overlapping a report that is writing the status at that
// moment.
DWORD CurrentState() {
  AcquireSRWLockShared(&g_statusLock);
  DWORD state = g_status.dwCurrentState;
  ReleaseSRWLockShared(&g_statusLock);
  return state;
}

void PrintUsage() {
  printf("%s -install          to install the service\n", kServiceUsageName);
  printf("%s -remove           to remove the service\n", kServiceUsageName);
  printf("%s -debug <params>   to run as a console app for debugging\n", kServiceUsageName);
}

// Debug mode is set first, so StartUp's status reports succeed even though no service handle was
// ever registered; Ctrl+C and Ctrl+Break then end the server.
void DebugService(int argc, char** argv) {
  SetServiceDebugMode(true);
  printf("Debugging %s.\n", kServiceDisplayName);
  fflush(stdout);
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
  RunPipeServer(argc, argv);
}

void RunDispatcher() {
  printf("\nStartServiceCtrlDispatcher being called.\n");
  printf("This may take several seconds.  Please wait.\n");
  fflush(stdout);
  // StartServiceCtrlDispatcherA takes a writable name, so the constant is copied together with its
  // terminator.
  char name[sizeof kServiceName];
  memcpy(name, kServiceName, sizeof name);
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  // The call returns only once the service has stopped, and it fails when no service manager
  // started the process.
  if (!StartServiceCtrlDispatcherA(table)) ReportErrorEvent("StartServiceCtrlDispatcher failed.");
}

// Polls a service being stopped; returns the last state it was seen in.
DWORD WaitWhileStopPending(SC_HANDLE service, DWORD lastState) {
  SERVICE_STATUS status;
  for (;;) {
    // The sleep comes before each query, so even a service that is already stopped costs one
    // second.
    Sleep(1000);
    // A failed query ends the polling and returns the state seen before, so the loop cannot spin
    // forever.
    if (!QueryServiceStatus(service, &status)) return lastState;
    lastState = status.dwCurrentState;
    if (lastState != SERVICE_STOP_PENDING) return lastState;
    printf(".");
    fflush(stdout);
  }
}

void StopForRemoval(SC_HANDLE service) {
  SERVICE_STATUS status;
  // A service that is not running refuses the stop control; removal then goes ahead without
  // waiting.
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
  printf("Stopping %s.", kServiceDisplayName);
  fflush(stdout);
  DWORD state = WaitWhileStopPending(service, status.dwCurrentState);
  if (state == SERVICE_STOPPED) {
    printf("\n%s stopped.\n", kServiceDisplayName);
  } else {
    printf("\n%s failed to stop.\n", kServiceDisplayName);
  }
}

}  // namespace

void SetServiceDebugMode(bool on) { g_debug = on; }

ServiceOption MatchServiceOption(const char* argument) {
  // With no argument, or one starting with neither '-' nor '/', the process is taken to be started
  // by the service manager; "/Install" matches case-insensitively, while "-foo" gives Usage.
  if (argument == nullptr || (argument[0] != '-' && argument[0] != '/')) return ServiceOption::Dispatcher;
  const char* word = argument + 1;
  if (_stricmp(word, "install") == 0) return ServiceOption::Install;
  if (_stricmp(word, "remove") == 0) return ServiceOption::Remove;
  if (_stricmp(word, "debug") == 0) return ServiceOption::Debug;
  return ServiceOption::Usage;
}

int RunServiceProgram(int argc, char** argv) {
  // Only argv[1] is looked at; in debug mode the full argc and argv are passed on, and
  // RunPipeServer ignores them.
  switch (MatchServiceOption(argc > 1 ? argv[1] : nullptr)) {
    case ServiceOption::Install: InstallService(); break;
    case ServiceOption::Remove: RemoveService(); break;
    case ServiceOption::Debug: DebugService(argc, argv); break;
    case ServiceOption::Usage: PrintUsage(); break;
    case ServiceOption::Dispatcher: RunDispatcher(); break;
  }
  // The exit code is always 0, whatever the chosen action did.
  fflush(stdout);
  return 0;
}

void WINAPI ServiceMain(DWORD argc, char** argv) {
  // The handle must exist before any report, because ReportServiceStatus passes g_statusHandle to
  // SetServiceStatus.
  g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceControlHandler);
  if (g_statusHandle == nullptr) return;
  AcquireSRWLockExclusive(&g_statusLock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwServiceSpecificExitCode = 0;
  ReleaseSRWLockExclusive(&g_statusLock);
  // If the start-pending report fails, the server is skipped altogether, but the stopped report is
  // still sent.
  if (ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) RunPipeServer(static_cast<int>(argc), argv);
  // A failed final report has been written as an event by the report itself.
  ReportServiceStatus(SERVICE_STOPPED, g_savedError, 0);
}

void WINAPI ServiceControlHandler(DWORD control) {
  // STOP is reported as pending at once, while the server is still running; STOPPED follows in
  // ServiceMain after RunPipeServer returns.
  if (control == SERVICE_CONTROL_STOP) {
    ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
    SignalPipeServerStop();
    return;
  }
  // Any other control re-sends the current state, which also advances the checkpoint while that
  // state is pending.
  ReportServiceStatus(CurrentState(), NO_ERROR, 0);
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  if (g_debug) return TRUE;
  AcquireSRWLockExclusive(&g_statusLock);
  // Stop is refused only while the service is starting; every other state accepts it, stop-pending
  // included.
  g_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  g_status.dwCurrentState = state;
  g_status.dwWin32ExitCode = exitCode;
  g_status.dwWaitHint = waitHint;
  // For example, start reports 1, 2, 3, 4 and 5 are followed by RUNNING with 0, and a later
  // STOP_PENDING report gets 6.
  g_status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
  BOOL ok = SetServiceStatus(g_statusHandle, &g_status);
  ReleaseSRWLockExclusive(&g_statusLock);
  // The event is written after the lock is released, and it saves SetServiceStatus's error as the
  // later exit code.
  if (!ok) ReportErrorEvent("SetServiceStatus");
  return ok;
}

void ReportErrorEvent(const char* text) {
  if (g_debug) return;
  // The error is saved first, before RegisterEventSourceA or snprintf can overwrite the last
  // error.
  g_savedError = GetLastError();
  HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
  char message[112];
  snprintf(message, sizeof message, "%s error: %d", kServiceName, static_cast<int>(g_savedError.load()));
  // Even without an event source, the error has already been saved for the stopped report.
  if (source == nullptr) return;
  const char* strings[2] = {message, text};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void InstallService() {
  char error[kErrorTextSize];
  char path[512];
  // GetModuleFileNameA returns the buffer size when it cuts a path off, so 512 counts as a
  // failure, and ERROR_INSUFFICIENT_BUFFER is set so the message names it.
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    printf("Unable to install %s - %s\n", kServiceDisplayName, FormatLastError(error, sizeof error));
    return;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    printf("OpenSCManager failed - %s\n", FormatLastError(error, sizeof error));
    return;
  }
  // The buffer adds 2 bytes for the quotes: a path of at most 511 characters plus 2 quotes plus
  // the terminator fills all 514 bytes.
  char commandLine[sizeof path + 2];
  snprintf(commandLine, sizeof commandLine, "\"%s\"", path);
  // The quotes keep a path with spaces whole. A null account means LocalSystem, "\0\0" is an empty
  // dependency list, and SERVICE_START is the one right StartServiceA needs.
  SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceDisplayName, SERVICE_START,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     commandLine, nullptr, nullptr, "\0\0", nullptr, nullptr);
  if (service != nullptr) {
    printf("%s installed.\n", kServiceDisplayName);
    if (StartServiceA(service, 0, nullptr)) printf("%s started.\n", kServiceDisplayName);
    CloseServiceHandle(service);
  } else {
    printf("CreateService failed - %s\n", FormatLastError(error, sizeof error));
  }
  CloseServiceHandle(manager);
}

void RemoveService() {
  char error[kErrorTextSize];
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    printf("OpenSCManager failed - %s\n", FormatLastError(error, sizeof error));
    return;
  }
  // Stop and query rights are needed by StopForRemoval, as well as the delete right.
  SC_HANDLE service = OpenServiceA(manager, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    printf("OpenService failed - %s\n", FormatLastError(error, sizeof error));
    CloseServiceHandle(manager);
    return;
  }
  StopForRemoval(service);
  // DeleteService only marks the service for deletion; it goes once every handle to it, this one
  // included, is closed.
  if (DeleteService(service)) {
    printf("%s removed.\n", kServiceDisplayName);
  } else {
    printf("DeleteService failed - %s\n", FormatLastError(error, sizeof error));
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

BOOL WINAPI ConsoleCtrlHandler(DWORD type) {
  // Returning FALSE passes close, logoff and shutdown events on to the next handler.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  printf("Stopping %s.\n", kServiceDisplayName);
  fflush(stdout);
  // Returning TRUE keeps the process alive, so RunPipeServer returns through its own cleanup.
  SignalPipeServerStop();
  return TRUE;
}

const char* FormatLastError(char* buffer, DWORD size) {
  DWORD error = GetLastError();
  // The buffer stays empty when FormatMessage fails or the text would not fit.
  if (size > 0) buffer[0] = '\0';
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, LANG_NEUTRAL, reinterpret_cast<char*>(&text), 0, nullptr);
  // 14 bytes are reserved for " (0x", up to eight hex digits, ")" and the terminator; with 256
  // bytes, a message of up to 242 characters fits.
  if (length != 0 && length + 14 <= size) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    snprintf(buffer, size, "%s (0x%x)", text, static_cast<unsigned>(error));
  }
  if (text != nullptr) LocalFree(text);
  return buffer;
}

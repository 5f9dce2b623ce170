// The service's entry, control handler, status reports, error events,
// installation and removal, and the console mode of "-debug".
#pragma once

#include <windows.h>

constexpr char kServiceName[] = "VXZLFilters";
constexpr char kServiceDisplayName[] = "Orvane ZL Filters Service";
constexpr char kServiceUsageName[] = "VXZLSvc";

enum class ServiceOption { Install, Remove, Debug, Usage, Dispatcher };

// What the first command-line argument asks for (null: no argument).
ServiceOption MatchServiceOption(const char* argument);

// The whole program: command line or service dispatcher. Returns the exit code.
int RunServiceProgram(int argc, char** argv);

void WINAPI ServiceMain(DWORD argc, char** argv);
void WINAPI ServiceControlHandler(DWORD control);
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
void ReportErrorEvent(const char* text);
void InstallService();
void RemoveService();
BOOL WINAPI ConsoleCtrlHandler(DWORD type);
const char* FormatLastError(char* buffer, DWORD size);

// Debug mode: no status report and no event is written.
void SetServiceDebugMode(bool on);

// The settings diagnostic log: one appended line per notable step, written
// only when the class's "Logging" switch is on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

constexpr wchar_t kCaptureLogSwitchKey[] = L"Software\\Orvane Electronics\\VXAudioAPO";
constexpr wchar_t kRenderLogSwitchKey[] = L"Software\\Orvane Electronics\\VXEQAPO";
constexpr wchar_t kCaptureLogPath[] = L"C:\\VXFilters.log";
constexpr wchar_t kRenderLogPath[] = L"C:\\Program Files\\Orvane Electronics\\VXAPORen.log";

constexpr size_t kModuleNameSize = 20;
constexpr int kNoLogNumber = -1;

// The DWORD "Logging" under HKLM `key`, in the build's own registry view;
// 0 when it is missing or not 4 bytes.
uint32_t ReadLoggingSwitch(const wchar_t* key);

// The executable's name after the last backslash of `path`, in the ANSI code
// page ("?" for what it cannot show), cut to 19 bytes and terminated.
void ModuleNameFromPath(const wchar_t* path, char out[kModuleNameSize]);
void ReadModuleName(char out[kModuleNameSize]);

// "<module> <date>-<time>.<ms>: <message>" with " (n)" for each number, as
// one write at the end of `path`, after an empty line when asked. The file
// is never reached through a link. Failures are silent.
void AppendSettingsLog(const wchar_t* path, const char* module, const char* message, const int* numbers,
                       size_t count, BOOL blankLineFirst);

// How the pipe client and the defaults reach their owner's WriteLog.
struct SettingsLogSink {
  void (*write)(void* owner, const char* message, int number, BOOL blankLineFirst);
  void* owner;
  void operator()(const char* message, int number = kNoLogNumber, BOOL blankLineFirst = FALSE) const {
    write(owner, message, number, blankLineFirst);
  }
};

// A sink that forwards to `Settings::WriteLog`.
template <class Settings>
SettingsLogSink LogSinkOf(Settings* settings) {
  return {[](void* owner, const char* message, int number, BOOL blank) {
            static_cast<Settings*>(owner)->WriteLog(message, number, 0, blank);
          },
          settings};
}

/*
 * Appends time-stamped lines to a fixed log file and reads the registry switch that decides
 * whether the server writes them at all. The file is opened, checked, written and closed for each
 * line, so no handle is held between lines.
 */
#include "service_log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kLogPath[] = "C:\\VXService.log";
constexpr char kSwitchKey[] = "Software\\Orvane Electronics\\VXAudioSrv";

// The service runs as LocalSystem and the log lives where any user may create
// files: never follow a link planted in its place.
HANDLE OpenLogFile(BOOL truncate) {
  // OPEN_ALWAYS creates a missing file. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather
  // than its target, so that the attribute check below can refuse it.
  HANDLE file = CreateFileA(kLogPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  // Truncation moves to the start and cuts the file there; any failure drops the line rather than
  // appending to stale content.
  if (truncate && (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

void FormatLine(char (&line)[200], const char* message, int number) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[20] = "";
  char time[20] = "";
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &now, "ddMMMyy", date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, "HH:mm:ss", time, sizeof time);
  // A line without a number keeps a space before CR LF. Milliseconds are not zero-padded, so 42 ms
  // prints as ".42", and a line longer than 199 characters is cut off.
  if (number == -1) {
    snprintf(line, sizeof line, "%s-%s.%i: %s \r\n", date, time, now.wMilliseconds, message);
  } else {
    snprintf(line, sizeof line, "%s-%s.%i: %s (%i)\r\n", date, time, now.wMilliseconds, message, number);
  }
}

void WriteAll(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

}  // namespace

void WriteServiceLog(const char* message, int number, BOOL blankLineFirst, BOOL truncate) {
  HANDLE file = OpenLogFile(truncate);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[200];
  FormatLine(line, message, number);
  // Seeking to the end makes every write an append, whether or not the file was truncated.
  SetFilePointer(file, 0, nullptr, FILE_END);
  if (blankLineFirst) WriteAll(file, "\r\n");
  WriteAll(file, line);
  CloseHandle(file);
}

bool ReadServiceLogSwitch() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0;
  DWORD size = sizeof value;
  LONG status = RegQueryValueExA(key, "Logging", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // Only a nonzero 4-byte value turns logging on; a larger value fails the query with more data,
  // and the value's type is not checked.
  return status == ERROR_SUCCESS && size == sizeof value && value != 0;
}

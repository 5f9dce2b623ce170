#include "settings_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "rt_win32.h"

uint32_t ReadLoggingSwitch(const wchar_t* key) {
  HKEY k;
  // No explicit view: the 32-bit builds keep their switch in the 32-bit view.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  LONG rc = RegQueryValueExW(k, L"Logging", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && size == sizeof value ? value : 0;
}

namespace {

// Converts to the ANSI code page without best-fit guesses and cuts the
// result to the `size` - 1 bytes a log field may take.
void ToAnsi(const wchar_t* text, char* out, size_t size) {
  char ansi[512];
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi, sizeof ansi, "?", nullptr) <= 0)
    ansi[0] = '\0';
  ansi[sizeof ansi - 1] = '\0';
  size_t n = std::min(std::strlen(ansi), size - 1);
  std::memcpy(out, ansi, n);
  out[n] = '\0';
}

// The handle reaches the file at `path` itself: no link led elsewhere and
// no other name shares it.
bool IsPlainFileAt(HANDLE file, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      info.nNumberOfLinks != 1)
    return false;
  wchar_t reached[MAX_PATH + 8];
  DWORD n = vxrt::FinalPathOfHandle(file, reached, MAX_PATH + 8);
  if (n == 0 || n >= MAX_PATH + 8) return false;
  const wchar_t* p = std::wcsncmp(reached, L"\\\\?\\", 4) == 0 ? reached + 4 : reached;
  return _wcsicmp(p, path) == 0;
}

// The writer may be LocalSystem: a planted link must not aim it at another
// file. An existing name is opened as it is and checked; a new file is made
// only where no name exists, so a dangling link creates nothing.
HANDLE OpenLogFile(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || IsPlainFileAt(h, path)) return h;
  CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

// A log line of at most 199 characters; what does not fit is cut.
struct LogLine {
  char text[200] = "";
  size_t used = 0;
  template <class... Args>
  void Add(const char* format, Args... args) {
    if (used + 1 >= sizeof text) return;
    int n = std::snprintf(text + used, sizeof text - used, format, args...);
    if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof text - 1);
  }
};

}  // namespace

void ModuleNameFromPath(const wchar_t* path, char out[kModuleNameSize]) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  ToAnsi(slash ? slash + 1 : path, out, kModuleNameSize);
}

void ReadModuleName(char out[kModuleNameSize]) {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) path[0] = L'\0';
  ModuleNameFromPath(path, out);
}

void AppendSettingsLog(const wchar_t* path, const char* module, const char* message, const int* numbers,
                       size_t count, BOOL blankLineFirst) {
  HANDLE file = OpenLogFile(path);
  if (file == INVALID_HANDLE_VALUE) {
    Sleep(1);
    file = OpenLogFile(path);
    if (file == INVALID_HANDLE_VALUE) return;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t wide[64];
  char date[20] = "";
  char time[20] = "";
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, L"ddMMMyy", wide, 64)) ToAnsi(wide, date, sizeof date);
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, L"HH:mm:ss", wide, 64)) ToAnsi(wide, time, sizeof time);

  LogLine line;
  line.Add("%s %s-%s.%i: %s", module, date, time, static_cast<int>(now.wMilliseconds), message);
  for (size_t i = 0; i < count; ++i) line.Add(" (%i)", numbers[i]);
  line.Add("%s", "\r\n");

  DWORD written;
  SetFilePointer(file, 0, nullptr, FILE_END);
  if (blankLineFirst) WriteFile(file, "\r\n", 2, &written, nullptr);
  WriteFile(file, line.text, static_cast<DWORD>(line.used), &written, nullptr);
  CloseHandle(file);
}

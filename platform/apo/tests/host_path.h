// Where a test finds a file the build made: the build machine's path, seen
// through Wine's drive for the host's root.
#pragma once

#include <string>

inline std::wstring HostPathToWindows(const char* hostPath) {
  std::wstring path = L"Z:";
  for (const char* c = hostPath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

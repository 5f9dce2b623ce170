/*
 * Opens the diagnostic recordings. Open reads a folder from a string value under
 * HKEY_LOCAL_MACHINE, appends each fixed file name to it and creates both files, truncating any
 * old ones. A handle that fails to open is kept as null, and Append and Close treat null as
 * closed, so one file may record while the other does not.
 */
#include "render_dumps.h"

#include <string>

namespace {

constexpr wchar_t kCtrlKeyPath[] = L"Software\\Orvane Electronics\\VXAPOCtrl";
constexpr wchar_t kSaveAudioPathName[] = L"SaveAudioPath";
// What the folder value may hold, its terminating null included.
constexpr DWORD kFolderBytes = 520;

// The folder exactly as stored: the file names follow it without a separator.
bool ReadDumpFolder(std::wstring* folder) {
  // One wchar_t past the byte limit keeps a terminating null, even when the value fills all 520
  // bytes.
  wchar_t value[kFolderBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = 0;
  DWORD size = kFolderBytes;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCtrlKeyPath, kSaveAudioPathName, RRF_RT_REG_SZ, &type, value, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  *folder = value;
  // An empty value counts as no folder, so no file is created.
  return !folder->empty();
}

HANDLE CreateDump(const std::wstring& folder, const wchar_t* name) {
  const std::wstring path = folder + name;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void CloseDump(HANDLE& file) {
  if (file != nullptr) {
    CloseHandle(file);
    file = nullptr;
  }
}

}  // namespace

CVXRenderDumps::~CVXRenderDumps() { Close(); }

void CVXRenderDumps::Open() {
  Close();
  std::wstring folder;
  if (!ReadDumpFolder(&folder)) {
    return;
  }
  dumpIn = CreateDump(folder, L"VXAudioRenIn.pcm");
  dumpOut = CreateDump(folder, L"VXAudioRenOut.pcm");
}

void CVXRenderDumps::Close() {
  CloseDump(dumpIn);
  CloseDump(dumpOut);
}

void CVXRenderDumps::Append(HANDLE file, const void* data, size_t bytes) {
  if (file == nullptr || bytes == 0) {
    return;
  }
  DWORD written = 0;
  // The result is not checked, so a failed write never reaches the stream.
  WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr);
}

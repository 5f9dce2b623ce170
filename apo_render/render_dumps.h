// Diagnostics recordings of the render effect: the stream as it comes in and
// as it goes out, raw float32, in the folder HKLM's control key names in
// "SaveAudioPath". Every failure is silent and never affects playback.
#pragma once

#include <windows.h>

#include <cstddef>

class CVXRenderDumps {
 public:
  CVXRenderDumps() = default;
  ~CVXRenderDumps();
  CVXRenderDumps(const CVXRenderDumps&) = delete;
  CVXRenderDumps& operator=(const CVXRenderDumps&) = delete;

  // Creates (truncating) both files when a folder is configured; files
  // already open are closed first.
  void Open();
  void Close();
  // Appends to a file when it is open.
  static void Append(HANDLE file, const void* data, size_t bytes);

  HANDLE dumpIn = nullptr;
  HANDLE dumpOut = nullptr;
};

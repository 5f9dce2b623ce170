// Diagnostics recordings of the capture effect: raw float files of the
// microphone stream before and after processing, of the far end as received
// and as answered, and, at the end, of the echo channels' calibration. They
// exist only while HKLM's control key names a folder in "SaveAudioPath";
// every failure is silent and never affects processing.
#pragma once

#include <windows.h>

#include <cstddef>

class CVXVoiceEngine;

constexpr wchar_t kSaveAudioPathName[] = L"SaveAudioPath";
// The folder with its terminating null, and any full file name, fit this.
constexpr size_t kDumpPathChars = MAX_PATH;
// The calibration files get at most this many samples each.
constexpr int kMaxCalibrationDumpSamples = 4200;

// HKLM's "SaveAudioPath" into `folder` when it is a terminated REG_SZ that
// fits kDumpPathChars; false otherwise.
bool ReadSaveAudioPath(wchar_t (&folder)[kDumpPathChars]);

class CVXCaptureDumps {
 public:
  CVXCaptureDumps() = default;
  ~CVXCaptureDumps();
  CVXCaptureDumps(const CVXCaptureDumps&) = delete;
  CVXCaptureDumps& operator=(const CVXCaptureDumps&) = delete;

  // Creates the eight files in the configured folder (truncating old ones);
  // a file whose full name would not fit is skipped. Only the first call
  // acts: the far-end and real-time threads may be writing by a later one.
  void OpenDumpFiles();
  // Appends `bytes` to a stream file when it is open.
  static void Append(HANDLE file, const void* data, size_t bytes);
  // Closes the four stream files.
  void CloseStreams();
  // Gives each open calibration file its one write from the engine's echo
  // channels, then closes it. Only once the far-end thread has stopped.
  void WriteCalibration(CVXVoiceEngine& engine);

  HANDLE dumpIn = INVALID_HANDLE_VALUE;
  HANDLE dumpOut = INVALID_HANDLE_VALUE;
  HANDLE dumpInFarEnd = INVALID_HANDLE_VALUE;
  HANDLE dumpOutFarEnd = INVALID_HANDLE_VALUE;
  HANDLE dumpMicDelayLeft = INVALID_HANDLE_VALUE;
  HANDLE dumpMicDelayRight = INVALID_HANDLE_VALUE;
  HANDLE dumpSpkrDelayLeft = INVALID_HANDLE_VALUE;
  HANDLE dumpSpkrDelayRight = INVALID_HANDLE_VALUE;

 private:
  static void Close(HANDLE& file);

  bool opened = false;
};

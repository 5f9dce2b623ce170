/*
 * Writes raw float PCM debug files when a save-audio folder is set under the machine's APO control
 * key. Eight files are created together once. Four streams are appended while processing and
 * closed by CloseStreams, and four calibration files are filled from the echo channels by
 * WriteCalibration before being closed. Append and Close treat INVALID_HANDLE_VALUE as no file.
 */
#include "capture_dumps.h"

#include <algorithm>
#include <cwchar>

#include "apo_ctrl_key.h"
#include "voice_engine.h"

namespace {

struct DumpFile {
  const wchar_t* name;
  // A pointer to a member lets one loop open and close all eight handles.
  HANDLE CVXCaptureDumps::*member;
};

// In the order of creation.
constexpr DumpFile kDumpFiles[] = {
    {L"VXAudioIn.pcm", &CVXCaptureDumps::dumpIn},
    {L"VXAudioOut.pcm", &CVXCaptureDumps::dumpOut},
    {L"VXAudioInFarEnd.pcm", &CVXCaptureDumps::dumpInFarEnd},
    {L"VXAudioOutFarEnd.pcm", &CVXCaptureDumps::dumpOutFarEnd},
    {L"VXAudioMicDelayLeft.pcm", &CVXCaptureDumps::dumpMicDelayLeft},
    {L"VXAudioMicDelayRight.pcm", &CVXCaptureDumps::dumpMicDelayRight},
    {L"VXAudioSpkrDelayLeft.pcm", &CVXCaptureDumps::dumpSpkrDelayLeft},
    {L"VXAudioSpkrDelayRight.pcm", &CVXCaptureDumps::dumpSpkrDelayRight},
};

// What one calibration file receives; nothing once the channel has given
// its recording up.
void WriteRecording(HANDLE file, const CVXEchoChannel* channel, bool microphone) {
  if (channel == nullptr || !channel->HoldsCalibration()) return;
  const float* samples = microphone ? channel->captureBuffer : channel->probe;
  const int count = microphone ? channel->captureTotal : channel->probeLength;
  if (samples == nullptr || count <= 0) return;
  // Each file is capped at kMaxCalibrationDumpSamples samples.
  CVXCaptureDumps::Append(file, samples, static_cast<size_t>(std::min(count, kMaxCalibrationDumpSamples)) * sizeof(float));
}

}  // namespace

bool ReadSaveAudioPath(wchar_t (&folder)[kDumpPathChars]) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApoCtrlKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof folder;
  const LONG rc = RegQueryValueExW(key, kSaveAudioPathName, nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
  RegCloseKey(key);
  // Only a string type whose byte size is a whole, nonzero number of wide characters is accepted.
  if (rc != ERROR_SUCCESS || type != REG_SZ || size < sizeof(wchar_t) || size % sizeof(wchar_t) != 0) return false;
  // The stored string must carry its own terminator within what was read.
  const size_t chars = size / sizeof(wchar_t);
  return std::wmemchr(folder, L'\0', chars) != nullptr;
}

CVXCaptureDumps::~CVXCaptureDumps() {
  for (const DumpFile& f : kDumpFiles) Close(this->*f.member);
}

void CVXCaptureDumps::OpenDumpFiles() {
  // Marked before the path is read, so a missing path is not looked for again.
  if (opened) return;
  opened = true;
  wchar_t folder[kDumpPathChars];
  if (!ReadSaveAudioPath(folder)) return;
  const size_t folderChars = std::wcslen(folder);
  for (const DumpFile& f : kDumpFiles) {
    const size_t nameChars = std::wcslen(f.name);
    // The +1 is for the terminator. No separator is inserted, so the folder value needs its own
    // trailing backslash; a path that is too long skips that file.
    if (folderChars + nameChars + 1 > kDumpPathChars) continue;
    wchar_t path[kDumpPathChars];
    std::wmemcpy(path, folder, folderChars);
    std::wmemcpy(path + folderChars, f.name, nameChars + 1);
    this->*f.member = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
}

void CVXCaptureDumps::Append(HANDLE file, const void* data, size_t bytes) {
  if (file == INVALID_HANDLE_VALUE || bytes == 0) return;
  DWORD written = 0;
  // The number of bytes written is not checked.
  WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr);
}

void CVXCaptureDumps::CloseStreams() {
  Close(dumpIn);
  Close(dumpOut);
  Close(dumpInFarEnd);
  Close(dumpOutFarEnd);
}

void CVXCaptureDumps::WriteCalibration(CVXVoiceEngine& engine) {
  CVXEchoChannel* left = engine.EchoLeft();
  CVXEchoChannel* right = engine.EchoRight();
  const struct {
    HANDLE* file;
    const CVXEchoChannel* channel;
    bool microphone;
  } writes[] = {{&dumpMicDelayLeft, left, true},
                {&dumpMicDelayRight, right, true},
                {&dumpSpkrDelayLeft, left, false},
                {&dumpSpkrDelayRight, right, false}};
  for (const auto& w : writes) {
    WriteRecording(*w.file, w.channel, w.microphone);
    // Each calibration file is closed right after its single write.
    Close(*w.file);
  }
}

void CVXCaptureDumps::Close(HANDLE& file) {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
}

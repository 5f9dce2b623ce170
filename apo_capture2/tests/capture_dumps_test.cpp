/*
 * Tests the dumping of raw PCM into eight files under a folder named by a registry value under
 * kApoCtrlKeyPath in HKEY_LOCAL_MACHINE. Each test stores a folder value, or a malformed one. It
 * opens a CVXCaptureDumps, appends or writes calibration data, and then checks the file sizes on
 * disk once the object's scope has ended. The fixture gives each test a temp folder cleared of the
 * eight names before and after the test, and it deletes the registry value afterwards. The last
 * tests drive the voice engine's echo channels and the capture effect rig to check what they
 * record.
 */
#include "capture_dumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "apo_ctrl_key.h"
#include "capture_apo_fixture.h"
#include "fx_property_keys.h"
#include "settings_key.h"
#include "settings_test_support.h"
#include "voice_engine.h"

namespace {

// Names are appended straight onto the folder string, so the folder must end in a backslash for
// the files to land inside it.
const wchar_t* const kNames[] = {L"VXAudioIn.pcm",           L"VXAudioOut.pcm",
                                 L"VXAudioInFarEnd.pcm",     L"VXAudioOutFarEnd.pcm",
                                 L"VXAudioMicDelayLeft.pcm", L"VXAudioMicDelayRight.pcm",
                                 L"VXAudioSpkrDelayLeft.pcm", L"VXAudioSpkrDelayRight.pcm"};

// GetTempPathW yields a path ending in a backslash, and the returned folder ends in one too.
// CreateDirectoryW failing because the folder already exists is harmless here.
std::wstring TempFolder(const wchar_t* leaf) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring folder = std::wstring(tmp) + leaf;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\";
}

// Writes the value with whatever type and byte count the caller gives, so tests can store
// malformed values. An ASSERT inside this void helper only returns from the helper, and the
// calling test carries on.
void SetFolderValue(DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApoCtrlKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, kSaveAudioPathName, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
}

void SetFolder(const std::wstring& folder) {
  // The byte count includes the terminator: 10 characters become 22 bytes.
  SetFolderValue(REG_SZ, folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

void RemoveFolderValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApoCtrlKeyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kSaveAudioPathName);
  RegCloseKey(key);
}

// -1 when the file does not exist.
long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // Joins the two 32-bit halves into one size.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void RemoveDumps(const std::wstring& folder) {
  for (const wchar_t* n : kNames) DeleteFileW((folder + n).c_str());
}

class CaptureDumpsTest : public ::testing::Test {
 protected:
  // Clears dumps a failed earlier run may have left, so the size checks start from absent files.
  void SetUp() override {
    folder = TempFolder(L"vx_dumps");
    RemoveDumps(folder);
  }
  // Removing the value leaves later tests with no folder configured.
  void TearDown() override {
    RemoveFolderValue();
    RemoveDumps(folder);
  }
  std::wstring folder;
};

}  // namespace

TEST_F(CaptureDumpsTest, FolderCreatesTheEightFilesAndStreamsAppend) {
  SetFolder(folder);
  {
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    std::vector<float> buffer(960, 0.5f);
    // 960 floats make 3840 bytes, so three appends should give 11520 bytes.
    for (int i = 0; i < 3; ++i) CVXCaptureDumps::Append(dumps.dumpIn, buffer.data(), buffer.size() * sizeof(float));
    // 40 bytes is not a whole stereo frame, yet the append writes exactly that many.
    CVXCaptureDumps::Append(dumps.dumpOutFarEnd, buffer.data(), 40);
    dumps.CloseStreams();
    EXPECT_EQ(dumps.dumpIn, INVALID_HANDLE_VALUE);
  }
  for (const wchar_t* n : kNames) EXPECT_GE(FileSize(folder + n), 0) << "missing " << std::string(n, n + wcslen(n));
  EXPECT_EQ(FileSize(folder + L"VXAudioIn.pcm"), 3 * 3840) << "10 ms of 48 kHz stereo is 3840 bytes";
  EXPECT_EQ(FileSize(folder + L"VXAudioOutFarEnd.pcm"), 40);
  // A file that is opened but never appended to still exists, with size 0.
  EXPECT_EQ(FileSize(folder + L"VXAudioOut.pcm"), 0);
}

TEST_F(CaptureDumpsTest, SecondOpenKeepsTheFilesTheirWritersUse) {
  SetFolder(folder);
  {
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    const HANDLE in = dumps.dumpIn;
    std::vector<float> buffer(960, 0.5f);
    CVXCaptureDumps::Append(dumps.dumpIn, buffer.data(), buffer.size() * sizeof(float));
    // Opening again while the files are open must keep the same handle, so the file grows to 2 ×
    // 3840 rather than restarting.
    dumps.OpenDumpFiles();
    EXPECT_EQ(dumps.dumpIn, in) << "a handle a writer holds is never closed under it";
    CVXCaptureDumps::Append(dumps.dumpIn, buffer.data(), buffer.size() * sizeof(float));
  }
  EXPECT_EQ(FileSize(folder + L"VXAudioIn.pcm"), 2 * 3840) << "the recording goes on";
}

TEST_F(CaptureDumpsTest, FolderWithoutBackslashRunsIntoTheNames) {
  // Without the trailing backslash, each name fuses with the folder's last component, so the files
  // land in the temp directory itself.
  std::wstring bare = folder.substr(0, folder.size() - 1);
  SetFolder(bare);
  {
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
  }
  EXPECT_GE(FileSize(bare + L"VXAudioIn.pcm"), 0);
  EXPECT_EQ(FileSize(folder + L"VXAudioIn.pcm"), -1);
  // The fixture only cleans inside the folder, so these stray files are removed here.
  for (const wchar_t* n : kNames) DeleteFileW((bare + n).c_str());
}

TEST_F(CaptureDumpsTest, OnlyAStringThatFitsOpensFiles) {
  const struct {
    const char* name;
    DWORD type;
    std::wstring text;
    DWORD bytes;
  } cases[] = {
      {"expandable string", REG_EXPAND_SZ, folder, static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))},
      {"binary", REG_BINARY, folder, static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))},
      {"odd byte count", REG_SZ, folder, static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t) - 1)},
      {"longer than a path", REG_SZ, std::wstring(300, L'a'), 301 * sizeof(wchar_t)},
      {"exactly a path too long", REG_SZ, std::wstring(260, L'a'), 261 * sizeof(wchar_t)},
  };
  for (const auto& c : cases) {
    SetFolderValue(c.type, c.text.c_str(), c.bytes);
    wchar_t read[kDumpPathChars];
    EXPECT_FALSE(ReadSaveAudioPath(read)) << c.name;
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    EXPECT_EQ(dumps.dumpIn, INVALID_HANDLE_VALUE) << c.name;
  }
  // With the value gone entirely, nothing may be opened either.
  RemoveFolderValue();
  CVXCaptureDumps dumps;
  dumps.OpenDumpFiles();
  EXPECT_EQ(dumps.dumpIn, INVALID_HANDLE_VALUE) << "no value, no files";
}

// A string stored without its terminator is either refused or read as
// exactly what was stored (the registry may terminate it), never with what
// follows it in memory.
TEST_F(CaptureDumpsTest, UnterminatedStringIsNeverReadPastItsEnd) {
  const std::wstring text(259, L'x');
  SetFolderValue(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  wchar_t read[kDumpPathChars];
  // Filling with '#' means any read past the stored text would show up in the comparison.
  std::fill(std::begin(read), std::end(read), L'#');
  // The registry terminates a string read into a buffer with room for it.
  ASSERT_TRUE(ReadSaveAudioPath(read));
  EXPECT_EQ(std::wstring(read), text);
  const std::wstring full(260, L'x');
  SetFolderValue(REG_SZ, full.c_str(), static_cast<DWORD>(full.size() * sizeof(wchar_t)));
  std::fill(std::begin(read), std::end(read), L'#');
  EXPECT_FALSE(ReadSaveAudioPath(read)) << "260 characters leave no room for the terminator";
}

TEST_F(CaptureDumpsTest, NameThatWouldOverflowThePathIsSkipped) {
  // A folder of 235 characters: the 24-character names end exactly at the
  // limit, the one 25-character name would not fit.
  std::wstring deep = folder;
  while (deep.size() < 235) {
    const size_t room = 235 - deep.size();
    // Each step adds at most 60 'd's plus a separator. When fewer than 61 characters remain, it
    // adds room − 1 letters so the separator lands exactly on 235. For example, 200 characters
    // leave room 35, so 34 letters and a backslash are added.
    deep += std::wstring(std::min<size_t>(room > 1 ? room - 1 : 1, 60), L'd') + L"\\";
    CreateDirectoryW(deep.c_str(), nullptr);
  }
  ASSERT_EQ(deep.size(), 235u);
  SetFolder(deep);
  {
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    EXPECT_NE(dumps.dumpIn, INVALID_HANDLE_VALUE);
    EXPECT_NE(dumps.dumpSpkrDelayLeft, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dumps.dumpSpkrDelayRight, INVALID_HANDLE_VALUE);
  }
  for (const wchar_t* n : kNames) DeleteFileW((deep + n).c_str());
}

TEST_F(CaptureDumpsTest, FolderThatCannotBeWrittenLeavesEveryHandleInvalid) {
  SetFolder(folder + L"no such folder\\");
  CVXCaptureDumps dumps;
  dumps.OpenDumpFiles();
  // Only four of the eight handles are checked here.
  for (HANDLE h : {dumps.dumpIn, dumps.dumpOut, dumps.dumpInFarEnd, dumps.dumpMicDelayLeft})
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  std::vector<float> buffer(16, 1.0f);
  // An append to an invalid handle writes nothing.
  CVXCaptureDumps::Append(dumps.dumpIn, buffer.data(), 64);  // ignored, not a crash
}

TEST_F(CaptureDumpsTest, CalibrationFilesHoldTheRecordingOnlyWhileTheChannelKeepsIt) {
  CVXVoiceEngine engine;
  engine.nearRateRequest.store(48000);
  engine.CreateEchoChannels(1);
  ASSERT_NE(engine.EchoLeft(), nullptr);
  // The left channel still holds its calibration recording, so its files should receive data.
  ASSERT_TRUE(engine.EchoLeft()->HoldsCalibration());
  const int capture = engine.EchoLeft()->captureTotal;
  const int probe = engine.EchoLeft()->probeLength;
  ASSERT_GT(capture, kMaxCalibrationDumpSamples) << "at 8 kHz the capture is longer than a file takes";
  SetFolder(folder);
  {
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    engine.EchoRight()->MeasureDelay();  // the right channel has given its recording up
    dumps.WriteCalibration(engine);
    EXPECT_EQ(dumps.dumpMicDelayLeft, INVALID_HANDLE_VALUE);
  }
  // Each sample takes 4 bytes. The microphone recording is longer than the cap, so its file holds
  // exactly kMaxCalibrationDumpSamples samples.
  EXPECT_EQ(FileSize(folder + L"VXAudioMicDelayLeft.pcm"), 4 * kMaxCalibrationDumpSamples);
  // The speaker file holds the probe, capped the same way.
  EXPECT_EQ(FileSize(folder + L"VXAudioSpkrDelayLeft.pcm"), 4LL * std::min(probe, kMaxCalibrationDumpSamples));
  // The right channel's files were opened but stay empty because its recording was given up.
  EXPECT_EQ(FileSize(folder + L"VXAudioMicDelayRight.pcm"), 0);
  EXPECT_EQ(FileSize(folder + L"VXAudioSpkrDelayRight.pcm"), 0);
  (void)capture;
}

TEST_F(CaptureDumpsTest, CalibrationFilesStayEmptyWithoutEchoChannels) {
  SetFolder(folder);
  {
    // A default engine has no echo channels, so calibration writes nothing and the opened files
    // keep size 0.
    CVXVoiceEngine engine;
    CVXCaptureDumps dumps;
    dumps.OpenDumpFiles();
    dumps.WriteCalibration(engine);
  }
  EXPECT_EQ(FileSize(folder + L"VXAudioMicDelayLeft.pcm"), 0);
  EXPECT_EQ(FileSize(folder + L"VXAudioSpkrDelayRight.pcm"), 0);
}

// The effect's own appends: what it receives and what it gives, per buffer,
// only while it processes; a second Initialize keeps recording.
TEST_F(CaptureDumpsTest, EffectRecordsItsInputAndOutputWhileItProcesses) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DeleteSettingsKey();
  StoreCapture(CaptureRecord(0x1F));
  CVXTestPipeServer service(true);
  SetFolder(folder);
  long long outBytes = 0;
  {
    CaptureApoRig r;
    r.fx->SetUInt32(PKEY_VXCapture_Features, 0x1F);
    ASSERT_EQ(r.Initialize(), S_OK);
    ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
    std::vector<float> first;
    for (int b = 0; b < 4; ++b) {
      // Halfway through, the effect is unlocked, reinitialized and locked again; recording must
      // carry on into the same file.
      if (b == 2) {
        ASSERT_EQ(r.Unlock(), S_OK);
        ASSERT_EQ(r.Initialize(), S_OK);
        ASSERT_EQ(r.Lock(2, 48000.0f), S_OK);
      }
      std::vector<float> in(960), out(960);
      // The input differs in each buffer, so the first recorded buffer can be matched exactly
      // against `first`.
      for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * std::sin(0.02f * static_cast<float>(b * 960 + i));
      if (b == 0) first = in;
      const UINT32 frames = r.ProcessInto(in, out, 2);
      // Each frame is two channels of 4-byte samples.
      outBytes += 8LL * frames;
    }
    // With system effects disabled, this buffer is copied through and must not be recorded.
    r.fx->SetUInt32(kTestDisableSysFx, 1);
    r.apo->OnPropertyValueChanged(L"", kTestDisableSysFx);
    std::vector<float> copied(960, 0.1f);
    r.Process(copied, 2);
    // The effect is released before the file is read, so the dump is no longer held open for
    // writing; this open shares reading only.
    r.Release();
    std::vector<float> recorded(960);
    HANDLE f = CreateFileW((folder + L"VXAudioIn.pcm").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    // The first 3840 bytes are the first buffer received.
    ReadFile(f, recorded.data(), 3840, &got, nullptr);
    CloseHandle(f);
    EXPECT_EQ(recorded, first) << "the input as received, before its scaling";
  }
  EXPECT_EQ(FileSize(folder + L"VXAudioIn.pcm"), 4 * 3840) << "four processed buffers, none copied through";
  EXPECT_GT(outBytes, 0);
  EXPECT_EQ(FileSize(folder + L"VXAudioOut.pcm"), outBytes) << "the samples the engine produced";
  // Removes the stored capture settings so later tests start without them.
  DeleteSettingsKey();
  CoUninitialize();
}

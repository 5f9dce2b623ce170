// The host program end to end: a WAV file or a scene through the test APO.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gain_apo.h"
#include "host_path.h"
#include "signals.h"
#include "wav_file.h"

namespace {

// GetTempPathA returns the folder with a trailing backslash, so the name is simply appended.
std::string TempFile(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// Returns the host's exit code, or ~0u when it could not start; a host still running after 60 s
// reports STILL_ACTIVE.
DWORD RunHost(const std::wstring& arguments) {
  std::wstring command = L"\"" + HostPathToWindows(VX_AUDIO_ENGINE_EXE) + L"\" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return ~0u;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = ~0u;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Widens each char unchanged, which is enough for ASCII temp paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const std::wstring kApo =
    L"--dll \"" + HostPathToWindows(VX_GAIN_APO_DLL) + L"\" --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}";
// The first test expects each output sample at half its input when this FX value is set.
const std::wstring kHalfGain = L" --fx {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E004},0=50";

TEST(AudioEngineProgram, PlaysAWavFileThroughTheApoAndWritesItsOutput) {
  std::string in = TempFile("vx_host_in.wav"), out = TempFile("vx_host_out.wav");
  // At 16 kHz a period is 160 frames, so 4000 samples fill exactly 25 periods and the output
  // length should match the input.
  std::vector<float> tone = vxscene::Tone(440.0, 16000.0, 4000, 8000.0);  // 0.25 s, 25 periods
  ASSERT_TRUE(vxscene::WriteWav(in, tone, 16000, 1));
  ASSERT_EQ(RunHost(kApo + kHalfGain + L" --in \"" + Wide(in) + L"\" --out \"" + Wide(out) + L"\""), 0u);
  vxscene::WavAudio result;
  ASSERT_TRUE(vxscene::ReadWav(out, result));
  EXPECT_EQ(result.rate, 16000);
  EXPECT_EQ(result.channels, 1);
  ASSERT_EQ(result.samples.size(), tone.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    // The input file holds rounded 16-bit samples, so the comparison uses the rounded tone and
    // allows 1 for the output's own rounding.
    ASSERT_NEAR(result.samples[i], std::round(tone[i]) * 0.5f, 1.0f) << i;
  }
  DeleteFileA(in.c_str());
  DeleteFileA(out.c_str());
}

TEST(AudioEngineProgram, PlaysASceneThroughTheRegisteredClass) {
  std::string out = TempFile("vx_host_scene.wav");
  ASSERT_EQ(RunHost(kApo + L" --registered --scene side-interferer --rate 48000 --seconds 0.2 --out \"" + Wide(out) +
                    L"\""),
            0u);
  vxscene::WavAudio result;
  ASSERT_TRUE(vxscene::ReadWav(out, result));
  EXPECT_EQ(result.channels, 2);
  // 0.2 s at 48 kHz is 9600 frames, or 20 periods of 480, in two interleaved channels.
  EXPECT_EQ(result.samples.size(), 2u * 9600u);
  DeleteFileA(out.c_str());
  HKEY key;
  // The host unregistered the DLL, so the class key should no longer exist.
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}", 0, KEY_READ, &key),
            ERROR_SUCCESS);  // unregistered again
}

TEST(AudioEngineProgram, RefusesMalformedArguments) {
  // Each case should fail in ParseOptions; scene names are checked only later, so "--scene a"
  // fails only on its other arguments, such as a rate below 8000 or a malformed --fx.
  const wchar_t* cases[] = {
      L"",
      L"--scene talker-in-noise",                                                     // no APO
      L"--dll x.dll --clsid nonsense --scene talker-in-noise",                        // bad class id
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}",                 // no source
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001} --scene a --in b",  // two sources
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001} --scene a --rate 4000",
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001} --scene a --fx {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E004},x=1",
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001} --scene a --fx {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E004},0=",
      L"--dll x.dll --clsid {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001} --scene a --bogus",
  };
  // Only the usage path exits with 2, so a 2 shows that parsing refused the arguments.
  for (const wchar_t* c : cases) EXPECT_EQ(RunHost(c), 2u) << std::string(c, c + wcslen(c));
}

}  // namespace

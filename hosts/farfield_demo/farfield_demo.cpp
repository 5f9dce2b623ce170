// The far-field chain on a quiet, distant talker: writes the blocks'
// parameters into the registry, loads the blocks from it as the effect does
// at every lock, streams 10 ms periods through them and prints the level
// before and after each block; each stage is written as a WAV file.
//   farfield_demo <output folder>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dyn_boost.h"
#include "dyn_compress.h"
#include "dyn_limit.h"
#include "gain.h"
#include "registry_param_source.h"
#include "signals.h"
#include "voice_scene.h"
#include "wav_file.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kPeriod = kRate / 100;
constexpr double kFullScale = 32768.0;

struct Value {
  const wchar_t* subkey;
  const wchar_t* name;
  int32_t value;  // in the registry's unit
};

// A boost window from -70 to -30 dB with the room's noise expanded below
// it, a compressor from -48 dB, 33 dB of make-up gain and a -6 dB ceiling.
const Value kParams[] = {
    {L"Boost", L"Threshold", -500},    {L"Boost", L"SoftKnee", 200},     {L"Boost", L"Ratio", 20},
    {L"Boost", L"Attack", 50},         {L"Boost", L"Release", 200},      {L"Boost", L"RMS", 50},
    {L"Compress", L"Threshold", -480}, {L"Compress", L"SoftKnee", 60},   {L"Compress", L"Ratio", 30},
    {L"Compress", L"Attack", 500},     {L"Compress", L"Release", 1500},  {L"Compress", L"RMS", 20},
    {L"Gain", L"GaindB", 330},
    {L"Limit", L"Threshold", -60},     {L"Limit", L"Attack", 5},         {L"Limit", L"Release", 500},
};

bool WriteParams() {
  for (const Value& v : kParams) {
    const std::wstring path = std::wstring(kDistVoxParamRoot) + L"\\" + v.subkey;
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), v.name, REG_DWORD, &v.value, sizeof v.value) !=
        ERROR_SUCCESS)
      return false;
  }
  return true;
}

// Level in dBFS of both channels over the given 10 ms frames.
double FramesDb(const std::vector<float>& x, const std::vector<int>& frames) {
  double power = 0.0;
  size_t count = 0;
  for (int f : frames)
    for (size_t i = static_cast<size_t>(f) * kPeriod * kChannels; i < static_cast<size_t>(f + 1) * kPeriod * kChannels;
         ++i, ++count)
      power += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(std::max(power / std::max<size_t>(count, 1), 1e-20));
}

double PeakDb(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-10));
}

bool Write(const std::string& folder, const char* name, const std::vector<float>& x) {
  std::vector<float> scaled(x.size());
  for (size_t i = 0; i < x.size(); ++i) scaled[i] = static_cast<float>(x[i] * kFullScale);
  return vxscene::WriteWav(folder + "\\" + name, scaled, kRate, kChannels, vxscene::WavSamples::Float32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: farfield_demo <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!WriteParams()) {
    std::fprintf(stderr, "cannot write the parameters under HKLM\\Software\\Zintor\\APO\\DistVoxFx\n");
    return 1;
  }

  // A talker at about -50 dBFS in a room's noise 25 dB below, heard a little
  // louder by the nearer microphone.
  const int frames = 5 * kRate;
  const vxscene::NoisySpeech scene = vxscene::MakeNoisySpeech(kRate, frames, 100.0, 6.0, 2027);
  std::vector<float> stream(static_cast<size_t>(frames) * kChannels);
  for (int n = 0; n < frames; ++n) {
    stream[n * 2] = static_cast<float>(scene.mix[n] / kFullScale);
    stream[n * 2 + 1] = static_cast<float>(0.8 * scene.mix[n] / kFullScale);
  }
  const std::vector<int> talk = vxscene::TalkFrames(scene.speech, kRate, 20.0, 0.5);
  const std::vector<int> pause = vxscene::PauseFrames(scene.speech, kRate, 20.0, 0.5);

  const CRegistryParamSource registry;
  CDynBoost boost;
  CDynCompress compress;
  CGain gain;
  CDynLimit limit;
  const struct {
    const char* name;
    const char* file;
    CProcessBlock* block;
  } stages[] = {{"boost", "farfield_boost.wav", &boost},
                {"compressor", "farfield_compress.wav", &compress},
                {"gain", "farfield_gain.wav", &gain},
                {"limiter", "farfield_limit.wav", &limit}};
  for (const auto& s : stages) {
    const long rc = s.block->LoadData(registry, kDistVoxParamRoot, kRate, kChannels);
    if (rc != 0 || !s.block->Enabled()) {
      std::fprintf(stderr, "the %s did not load its parameters (error %ld)\n", s.name, rc);
      return 1;
    }
  }

  std::printf("far-field chain on a quiet, distant talker: %d Hz stereo, %.1f s in 10 ms periods\n", kRate,
              static_cast<double>(frames) / kRate);
  std::printf("  %-18s %10s %11s %10s\n", "stage", "talk dBFS", "pause dBFS", "peak dBFS");
  std::printf("  %-18s %10.1f %11.1f %10.1f\n", "input", FramesDb(stream, talk), FramesDb(stream, pause),
              PeakDb(stream));
  bool written = Write(folder, "farfield_input.wav", stream);
  for (const auto& s : stages) {
    for (int done = 0; done < frames; done += kPeriod) {
      float* period = &stream[static_cast<size_t>(done) * kChannels];
      s.block->Process(period, period, kPeriod);
    }
    const std::string label = std::string("after ") + s.name;
    std::printf("  %-18s %10.1f %11.1f %10.1f\n", label.c_str(), FramesDb(stream, talk), FramesDb(stream, pause),
                PeakDb(stream));
    written = Write(folder, s.file, stream) && written;
  }
  std::printf("  (talk: %zu frames of speech, pause: %zu frames between words)\n", talk.size(), pause.size());
  if (!written) {
    std::fprintf(stderr, "cannot write the WAV files into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}

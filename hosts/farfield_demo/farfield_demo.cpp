// The far-field chain on a quiet, distant talker: writes the blocks'
// parameters into the registry, loads the blocks from it as the effect does
// at every lock, streams 10 ms periods through them and prints the level
// before and after each block; each stage is written as a WAV file.
//   farfield_demo <output folder>
// After the audio-engine host has run the effect's DLL on the input file:
//   farfield_demo --compare <output folder>
// prints the levels of the host's recording and how far it lies from the
// blocks' own result.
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

// A talker at about -50 dBFS in a room's noise 25 dB below, heard a little
// louder by the nearer microphone; the frames of speech and of pauses.
struct TalkerScene {
  std::vector<float> stream;  // full scale 1.0
  std::vector<int> talk;
  std::vector<int> pause;
};

TalkerScene QuietTalker() {
  const int frames = 5 * kRate;
  const vxscene::NoisySpeech scene = vxscene::MakeNoisySpeech(kRate, frames, 100.0, 6.0, 2027);
  TalkerScene talker;
  talker.stream.resize(static_cast<size_t>(frames) * kChannels);
  for (int n = 0; n < frames; ++n) {
    talker.stream[n * 2] = static_cast<float>(scene.mix[n] / kFullScale);
    talker.stream[n * 2 + 1] = static_cast<float>(0.8 * scene.mix[n] / kFullScale);
  }
  talker.talk = vxscene::TalkFrames(scene.speech, kRate, 20.0, 0.5);
  talker.pause = vxscene::PauseFrames(scene.speech, kRate, 20.0, 0.5);
  return talker;
}

void PrintLevels(const char* stage, const TalkerScene& scene, const std::vector<float>& x) {
  std::printf("  %-20s %10.1f %11.1f %10.1f\n", stage, FramesDb(x, scene.talk), FramesDb(x, scene.pause), PeakDb(x));
}

int Compare(const std::string& folder) {
  vxscene::WavAudio chain, apo;
  if (!vxscene::ReadWav(folder + "\\farfield_limit.wav", chain) ||
      !vxscene::ReadWav(folder + "\\farfield_apo.wav", apo) || chain.samples.size() != apo.samples.size()) {
    std::fprintf(stderr, "cannot read the blocks' result and the host's recording from %s\n", folder.c_str());
    return 1;
  }
  double worst = 0.0;
  for (size_t i = 0; i < chain.samples.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(chain.samples[i]) - apo.samples[i]));
  std::vector<float> recorded(apo.samples.size());
  for (size_t i = 0; i < recorded.size(); ++i) recorded[i] = static_cast<float>(apo.samples[i] / kFullScale);
  PrintLevels("DistVoxFx in host", QuietTalker(), recorded);
  std::printf("  the host's recording lies within %.2f of a 16-bit step of the blocks' own result\n", worst);
  return worst <= 1.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--compare") return Compare(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: farfield_demo [--compare] <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!WriteParams()) {
    std::fprintf(stderr, "cannot write the parameters under HKLM\\Software\\Zintor\\APO\\DistVoxFx\n");
    return 1;
  }

  TalkerScene scene = QuietTalker();
  std::vector<float>& stream = scene.stream;
  const int frames = static_cast<int>(stream.size() / kChannels);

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
  std::printf("  %-20s %10s %11s %10s\n", "stage", "talk dBFS", "pause dBFS", "peak dBFS");
  PrintLevels("input", scene, stream);
  bool written = Write(folder, "farfield_input.wav", stream);
  for (const auto& s : stages) {
    for (int done = 0; done < frames; done += kPeriod) {
      float* period = &stream[static_cast<size_t>(done) * kChannels];
      s.block->Process(period, period, kPeriod);
    }
    PrintLevels((std::string("after ") + s.name).c_str(), scene, stream);
    written = Write(folder, s.file, stream) && written;
  }
  std::printf("  (talk: %zu frames of speech, pause: %zu frames between words)\n", scene.talk.size(),
              scene.pause.size());
  if (!written) {
    std::fprintf(stderr, "cannot write the WAV files into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}

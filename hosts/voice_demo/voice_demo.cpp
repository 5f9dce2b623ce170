// Plays the voice engine on generated audio: speech in noise through
// Stillvox, a call with echo through Wavecalm on the platform's threads, and
// two microphones with a side interferer through each beam former. Prints
// what ran and what was measured, and writes each scene's input and output as
// 16-bit WAV files. Exits with 1 when a figure leaves its sane range.
// Usage: voice_demo [folder for the WAV files; the current one by default]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo_scenes.h"
#include "wav_file.h"

namespace {

using vxdemo::SceneFigure;
using vxdemo::SceneRun;

std::string Range(const SceneFigure& f) {
  char text[64];
  if (f.high == vxdemo::kUnbounded) {
    std::snprintf(text, sizeof text, "at least %.2f", f.low);
  } else {
    std::snprintf(text, sizeof text, "%.2f to %.2f", f.low, f.high);
  }
  return text;
}

bool WriteFiles(const SceneRun& run, const std::string& folder) {
  struct File {
    const char* suffix;
    const std::vector<float>& samples;
    int channels;
  };
  const File files[] = {
      {"_in.wav", run.input, run.channels}, {"_far.wav", run.played, 1}, {"_out.wav", run.output, run.channels}};
  bool ok = true;
  std::string names;
  for (const File& file : files) {
    if (file.samples.empty()) {
      continue;
    }
    const std::string path = folder + "/" + run.name + file.suffix;
    if (!vxscene::WriteWav(path, file.samples, run.rate, file.channels)) {
      std::printf("  FAILED: could not write %s\n", path.c_str());
      ok = false;
    } else {
      names += (names.empty() ? "" : ", ") + path;
    }
  }
  if (!names.empty()) {
    std::printf("  wrote %s\n", names.c_str());
  }
  return ok;
}

// Prints the scene and its figures; false when it failed or a figure is out
// of range.
bool Report(const SceneRun& run, double wallSeconds, const std::string& folder) {
  std::printf("%s: %s (ran in %.1f s)\n", run.name.c_str(), run.setup.c_str(), wallSeconds);
  bool ok = run.failure.empty();
  if (!ok) {
    std::printf("  FAILED: %s\n", run.failure.c_str());
  }
  std::string line;
  for (const SceneFigure& f : run.figures) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %.2f", f.what.c_str(), f.value);
    line += (line.empty() ? "  " : "; ") + std::string(text);
  }
  if (!line.empty()) {
    std::printf("%s\n", line.c_str());
  }
  for (const SceneFigure& f : run.figures) {
    if (!f.Sane()) {
      std::printf("  FAILED: %s is %.2f, outside its sane range (%s)\n", f.what.c_str(), f.value, Range(f).c_str());
      ok = false;
    }
  }
  return WriteFiles(run, folder) && ok;
}

template <typename Scene>
bool Play(Scene scene, const std::string& folder) {
  const auto start = std::chrono::steady_clock::now();
  const SceneRun run = scene();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const bool ok = Report(run, took.count(), folder);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  bool ok = Play([] { return vxdemo::RunStillvoxScene(6.0); }, folder);
  ok = Play([] { return vxdemo::RunWavecalmScene(8.0, 4.0); }, folder) && ok;
  ok = Play([] { return vxdemo::RunBeamScene(EngineFeature::Arrix2, 6.0); }, folder) && ok;
  ok = Play([] { return vxdemo::RunBeamScene(EngineFeature::Arrix3, 6.0); }, folder) && ok;
  std::printf(ok ? "voice demo: every figure within its sane range\n"
                 : "voice demo: FAILED: a scene failed or a figure left its sane range (see above)\n");
  return ok ? 0 : 1;
}

// Processor time of the whole voice engine per input sample: block by block
// as the engine runs it (mono at 16 and 48 kHz), and for each feature set in
// mono and stereo at 16, 44.1 and 48 kHz. A laptop call in 10 ms periods of
// 16-bit-scale float: far end in and out, then the microphone buffer, then
// the echo workers and the delay measurement, all on the benchmark thread,
// so the figure is their cost, not a scheduler's. Timing starts once the
// echo channels have calibrated and the CPU meters' first half second, in
// which every worker block waits for a clock edge, is over.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "laptop_call.h"

namespace {

constexpr int kSceneSeconds = 10;
constexpr uint32_t kSeed = 41;
// Periods timed per run: a minute of audio for the blocks, 20 s for the
// feature sets.
constexpr int kRowPeriods = 6000;
constexpr int kSetPeriods = 2000;

bool Calibrating(const CVXVoiceEngine& engine) {
  const CVXEchoChannel* left = engine.EchoLeft();
  return left != nullptr && left->calibrating.load() != 0;
}

void WarmUp(vxscene::LaptopCall& call) {
  const auto start = std::chrono::steady_clock::now();
  while (Calibrating(call.rig.engine) || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(700)) {
    call.Period();
  }
  // The first precomputed period computes the scene's echo.
  call.PrecomputedPeriod();
}

// Processor time of this thread, in nanoseconds.
double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Times the periods and reports the processor time per input sample, as a
// plain number of nanoseconds (a rate counter would print it as seconds).
void Measure(benchmark::State& state, const vxscene::CallSettings& settings, const char* label) {
  vxscene::LaptopCall call(settings, kSceneSeconds, kSeed);
  WarmUp(call);
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    call.PrecomputedPeriod();
  }
  const double spent = ThreadCpuNs() - start;
  benchmark::DoNotOptimize(call.Written().data());
  const CVXEchoChannel* left = call.rig.engine.EchoLeft();
  if (left != nullptr && left->overflow.load() != 0) {
    state.SkipWithError("the echo channel overflowed and passed the microphone through");
  }
  state.SetLabel(label);
  const double samples = static_cast<double>(state.iterations()) * call.PeriodFrames() * settings.channels;
  state.counters["ns_per_sample"] = benchmark::Counter(spent / samples);
}

enum Row : int { kSubband, kSpectral2, kEchoNoArray };
const char* const kRowNames[] = {"stillvox subband", "stillvox spectral level 2", "wavecalm echo no-array"};

vxscene::CallSettings RowSettings(int row, int rate) {
  vxscene::CallSettings settings;
  settings.rate = rate;
  settings.features.stillvox = row != kEchoNoArray;
  settings.features.wavecalm = row == kEchoNoArray;
  settings.spectralLevel = row == kSpectral2 ? 2 : 0;
  // A device without an array: it cancels at 8000 Hz under 44100 Hz
  // streams and at 24000 Hz from 48000 Hz.
  settings.noArrayMode = 1;
  return settings;
}

void BM_VoiceEngineRow(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  Measure(state, RowSettings(row, static_cast<int>(state.range(1))), kRowNames[row]);
}

enum FeatureSet : int { kNone, kStillvox, kArrix2, kArrix3, kWavecalm, kAll };
const char* const kSetNames[] = {"none", "stillvox", "arrix2+stillvox", "arrix3", "wavecalm", "all"};

void BM_VoiceEngine(benchmark::State& state) {
  const int set = static_cast<int>(state.range(2));
  vxscene::CallSettings settings;
  settings.channels = static_cast<int>(state.range(0));
  settings.rate = static_cast<int>(state.range(1));
  settings.features = vxscene::EngineFeatures{.stillvox = set == kStillvox || set == kArrix2 || set == kAll,
                                              .arrix2 = set == kArrix2 || set == kAll,
                                              .arrix3 = set == kArrix3 || set == kAll,
                                              .wavecalm = set == kWavecalm || set == kAll};
  Measure(state, settings, kSetNames[set]);
}

void Rows(benchmark::internal::Benchmark* b) {
  for (int row : {kSubband, kSpectral2, kEchoNoArray}) {
    for (int rate : {16000, 48000}) {
      b->Args({row, rate});
    }
  }
}

void Formats(benchmark::internal::Benchmark* b) {
  for (int channels : {1, 2}) {
    for (int rate : {16000, 44100, 48000}) {
      for (int set = kNone; set <= kAll; ++set) {
        b->Args({channels, rate, set});
      }
    }
  }
}

BENCHMARK(BM_VoiceEngineRow)
    ->Apply(Rows)
    ->ArgNames({"row", "rate"})
    ->Iterations(kRowPeriods)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceEngine)
    ->Apply(Formats)
    ->ArgNames({"ch", "rate", "set"})
    ->Iterations(kSetPeriods)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

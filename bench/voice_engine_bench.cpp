// Real-time factor of the whole voice engine: processor time of one 10 ms
// period (far end in and out, microphone buffer in and out, and with
// Wavecalm the echo workers' cancelling) over 10 ms of audio, for mono and
// stereo streams at 16, 44.1 and 48 kHz and each feature set. The echo
// workers and the delay measurement run on the benchmark thread, so the
// figure is their cost, not a scheduler's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine_rig.h"
#include "manual_echo_threads.h"
#include "signals.h"
#include "voice_engine.h"

namespace {

enum FeatureSet : int { kNone, kStillvox, kArrix2, kArrix3, kWavecalm, kAll };
const char* const kSetNames[] = {"none", "stillvox", "arrix2+stillvox", "arrix3", "wavecalm", "all"};

// Microphones hear the far end played 10 ms earlier at half level, plus
// their own noise.
class Loop {
 public:
  Loop(int channels, int rate, int set)
      : channels(channels),
        frames(rate / 100),
        farSignal(vxscene::Noise(50 * frames, 3000.0, 7)),
        noise(vxscene::Noise(50 * frames * channels, 300.0, 9)),
        played(2 * frames, 0.0f),
        mic(static_cast<size_t>(frames * channels)) {
    engine.echoThreads = &threads;
    const vxscene::EngineFeatures features{.stillvox = set == kStillvox || set == kArrix2 || set == kAll,
                                           .arrix2 = set == kArrix2 || set == kAll,
                                           .arrix3 = set == kArrix3 || set == kAll,
                                           .wavecalm = set == kWavecalm || set == kAll};
    vxscene::ConfigureEngine(engine, channels, rate, features);
    if (features.wavecalm) {
      engine.CreateEchoChannels(1);
      // Through calibration, and past the workers' CPU meters' first half
      // second, in which every block waits for a clock edge, before the
      // clock runs.
      const auto start = std::chrono::steady_clock::now();
      while (engine.EchoLeft()->calibrating.load() != 0 ||
             std::chrono::steady_clock::now() - start < std::chrono::milliseconds(700)) {
        Period();
      }
    }
  }

  void Period() {
    const size_t at = static_cast<size_t>((k++ % 50) * frames);
    const auto from = farSignal.begin() + static_cast<long>(at);
    std::vector<float> block(from, from + frames);
    const int n = engine.ProcessFarEnd(block.data(), block.data(), frames);
    // The echo heard now was played one period ago.
    for (int i = 0; i < frames; ++i) {
      const float echo = i < previousCount ? 0.5f * played[static_cast<size_t>(i)] : 0.0f;
      for (int ch = 0; ch < channels; ++ch) {
        const size_t m = static_cast<size_t>(i * channels + ch);
        mic[m] = echo + noise[at * static_cast<size_t>(channels) + m];
      }
    }
    std::copy(block.begin(), block.begin() + n, played.begin());
    previousCount = n;
    engine.ProcessNearEnd(mic.data(), mic.data(), frames * channels);
    vxscene::ManualEchoThreads::Drain(engine.EchoLeft());
    vxscene::ManualEchoThreads::Drain(engine.EchoRight());
    threads.RunPendingDelays();
  }

  vxscene::ManualEchoThreads threads;
  CVXVoiceEngine engine;
  int channels;
  int frames;
  std::vector<float> farSignal;
  std::vector<float> noise;
  std::vector<float> played;
  std::vector<float> mic;
  int previousCount = 0;
  long k = 0;
};

void BM_VoiceEngine(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const int set = static_cast<int>(state.range(2));
  Loop loop(channels, rate, set);
  for (auto _ : state) {
    loop.Period();
  }
  state.SetLabel(kSetNames[set]);
  // Seconds of processing per second of audio.
  state.counters["rtf"] =
      benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

BENCHMARK(BM_VoiceEngine)->Apply(Formats)->ArgNames({"ch", "rate", "set"})->Unit(benchmark::kMicrosecond);

}  // namespace

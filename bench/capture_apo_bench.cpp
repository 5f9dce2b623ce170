// The capture effect's share of one core at 48 kHz stereo with every effect
// on (Stillvox, Arrix2, Arrix3, Wavecalm): one 10 ms period through the
// engine as the effect drives it (its conversion into the engine's scale,
// the near end, the conversion back with the limit, the held tail), beside
// the engine alone on the same period. The far end and the echo workers run
// on the benchmark thread in both, so the difference is the effect's own.
#include <benchmark/benchmark.h>

#include <vector>

#include "capture_scale.h"
#include "engine_rig.h"
#include "signals.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = kRate / 100;

class Period {
 public:
  Period()
      : rig(2, kRate, vxscene::EngineFeatures{true, true, true, true}),
        farSignal(vxscene::Noise(50 * kFrames, 3000.0, 7)),
        micSignal(vxscene::Noise(100 * kFrames, 0.1, 9)) {
    for (int i = 0; i < 200; ++i) Run(true);  // through calibration and the converters' start
  }

  void Run(bool asTheEffect) {
    const size_t at = static_cast<size_t>(k++ % 50);
    std::vector<float> far(farSignal.begin() + static_cast<long>(at * kFrames),
                           farSignal.begin() + static_cast<long>((at + 1) * kFrames));
    rig.engine.ProcessFarEnd(far.data(), far.data(), kFrames);
    std::copy(micSignal.begin() + static_cast<long>(at * 2 * kFrames),
              micSignal.begin() + static_cast<long>((at + 1) * 2 * kFrames), buffer.begin());
    const int count = 2 * kFrames;
    if (asTheEffect) {
      ScaleToEngine(buffer.data(), count);
      const int n = rig.engine.ProcessNearEnd(buffer.data(), buffer.data(), count);
      ScaleFromEngine(buffer.data(), n);
      RepeatLastSample(buffer.data(), n, count);
    } else {
      rig.engine.ProcessNearEnd(buffer.data(), buffer.data(), count);
    }
    rig.RunEcho();
    benchmark::DoNotOptimize(buffer.data());
  }

  vxscene::EngineRig rig;
  std::vector<float> farSignal, micSignal;
  std::vector<float> buffer = std::vector<float>(2 * kFrames);
  long k = 0;
};

void Report(benchmark::State& state) {
  // Seconds of processing per second of audio: the share of one core.
  state.counters["core_share"] =
      benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CaptureEffectPeriod(benchmark::State& state) {
  Period p;
  for (auto _ : state) p.Run(true);
  Report(state);
}

void BM_EngineAlonePeriod(benchmark::State& state) {
  Period p;
  for (auto _ : state) p.Run(false);
  Report(state);
}

BENCHMARK(BM_CaptureEffectPeriod)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineAlonePeriod)->Unit(benchmark::kMicrosecond);

}  // namespace

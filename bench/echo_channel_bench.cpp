// Processor time of one echo channel per input sample after calibration:
// every call a 10 ms period makes (far end in and out, microphone in, the
// worker's cancelling, microphone out), with the worker and the delay
// measurement run on the benchmark thread. Timing starts only once the CPU
// meter has calibrated: until then each worker step waits for an edge of the
// millisecond clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "echo_channel.h"
#include "echo_scene.h"
#include "laptop_call.h"
#include "manual_echo_threads.h"
#include "voice_scene.h"

namespace {

constexpr int kPeriods = 800;
// Calibration and the filters' first adaptation.
constexpr int kSettlePeriods = 300;

// A channel as the engine builds it, with its threads run by the caller.
struct Rig {
  explicit Rig(int rate) : channel(rate, -1, 1, 1, 16, 1, 0, &threads), block(rate / 100) {
    channel.refTracking = 0;
    channel.core->refAnalysis.suppression = 0;
    channel.highPassMic = 0;
    channel.StartWorker();
    channel.delayOffset = rate == 8000 ? -8 : -2;
  }

  // One period up to the microphone: the far end in, what is played out.
  void Play(const float* far, float* played) {
    channel.PushFarEnd(far, block);
    const int p = channel.PullFarEnd(played, block);
    std::fill(played + p, played + block, 0.0f);
  }

  // The rest of the period: the microphone in, the worker, the result out.
  void Cancel(const float* mic, float* out) {
    channel.PushNearEnd(mic, block);
    vxscene::ManualEchoThreads::Drain(&channel);
    benchmark::DoNotOptimize(channel.PullNearEnd(out, 2 * block));
    threads.RunPendingDelays();
  }

  vxscene::ManualEchoThreads threads;
  CVXEchoChannel channel;
  int block;
};

// A talker in spurts and pauses played through a laptop's short, strong
// echo path; the microphone also hears a near talker in noise. The
// microphone is recorded once from a rehearsal channel, so that the timed
// channel, which plays the same samples, hears its own echo without the
// benchmark computing it.
struct Scene {
  explicit Scene(int rate)
      : far(vxscene::SpeechLikeFarEnd(rate, kPeriods * rate / 100, 3000.0, 5)), mic(far.size()) {
    const std::vector<float> near = vxscene::MakeNoisySpeech(rate, static_cast<int>(far.size()), 1500.0, 40.0, 7).mix;
    vxscene::EchoLoop loop(vxscene::LaptopEchoPath(rate));
    Rig rehearsal(rate);
    const int block = rehearsal.block;
    std::vector<float> played(static_cast<size_t>(block));
    std::vector<float> out(static_cast<size_t>(2 * block));
    for (size_t at = 0; at < far.size(); at += static_cast<size_t>(block)) {
      rehearsal.Play(far.data() + at, played.data());
      loop.Play(played.data(), block);
      const std::vector<float> echo = loop.Hear(block);
      for (int i = 0; i < block; ++i) {
        mic[at + static_cast<size_t>(i)] = echo[static_cast<size_t>(i)] + near[at + static_cast<size_t>(i)];
      }
      rehearsal.Cancel(mic.data() + at, out.data());
    }
  }
  std::vector<float> far;
  std::vector<float> mic;
};

void BM_EchoChannel(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const Scene scene(rate);
  Rig rig(rate);
  const size_t block = static_cast<size_t>(rig.block);
  std::vector<float> played(block);
  std::vector<float> out(2 * block);
  // After the first pass the periods repeat from the settled part on.
  int period = 0;
  auto next = [&] {
    const size_t at = static_cast<size_t>(period) * block;
    rig.Play(scene.far.data() + at, played.data());
    rig.Cancel(scene.mic.data() + at, out.data());
    period = period + 1 < kPeriods ? period + 1 : kSettlePeriods;
  };
  for (int k = 0; k < kSettlePeriods || rig.channel.cpuMeter.ticksPerMs == 0; ++k) {
    next();
  }
  for (auto _ : state) {
    next();
  }
  const double samples = static_cast<double>(block);
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The engine feeds the channel from a stream at twice its rate (16 kHz for
  // 8000 Hz, 48 kHz for 24000 Hz).
  state.counters["ns_per_engine_sample"] = benchmark::Counter(
      2.0 * samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoChannel)->Arg(8000)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

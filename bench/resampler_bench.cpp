// Cost of each converter path per sample at the stream rate, in 10 ms
// blocks: decimation to 8000 Hz and interpolation from it.
#include <benchmark/benchmark.h>

#include <vector>

#include "resampler.h"
#include "signals.h"

namespace {

// Counts samples at the stream rate (one 10 ms block) for both paths, so the rates compare on the
// same footing.
void PerStreamSample(benchmark::State& state, int streamSamples) {
  state.counters["s_per_sample"] =
      benchmark::Counter(streamSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Decimate(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 100;
  CVXResampler r;
  r.SetRates(rate, 1, 0);
  const std::vector<float> in = vxscene::Noise(block, 10000.0, 5);
  std::vector<float> buffer(in.size());
  for (auto _ : state) {
    // Decimate gets a writable pointer, so the input is copied back each iteration and every call
    // sees the same samples; the copy is inside the timed loop.
    buffer = in;
    benchmark::DoNotOptimize(r.Decimate(buffer.data(), block));
    benchmark::ClobberMemory();
  }
  PerStreamSample(state, block);
}

void BM_Interpolate(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 100;
  CVXResampler r;
  r.SetRates(rate, 1, 0);
  // 80 samples, one 10 ms block at 8000 Hz, the side Interpolate reads from.
  const std::vector<float> in = vxscene::Noise(80, 10000.0, 5);
  // Capacity is the stream block plus 64 spare slots, passed as out.size().
  std::vector<float> out(static_cast<size_t>(block + 64));
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Interpolate(in.data(), 80, out.data(), static_cast<int>(out.size())));
    benchmark::ClobberMemory();
  }
  PerStreamSample(state, block);
}

// Registers each listed stream rate as a separate run of the benchmark it is applied to.
void AllRates(benchmark::internal::Benchmark* b) {
  for (int rate : {11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
    b->Arg(rate);
  }
}

}  // namespace

BENCHMARK(BM_Decimate)->Apply(AllRates);
BENCHMARK(BM_Interpolate)->Apply(AllRates);

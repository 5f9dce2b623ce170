// Cost of the FFT per sample: the 256-point real transforms of the phase
// beam former and spectral suppressor, and the filter banks' complex sizes.
#include <benchmark/benchmark.h>

#include <vector>

#include "fft.h"
#include "signals.h"

namespace {

// Rate plus inversion gives seconds per transformed sample: iterations times n over elapsed time,
// inverted.
void PerSample(benchmark::State& state, int n) {
  state.counters["s_per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ForwardReal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVXFft fft;
  fft.Setup(2, n);
  const std::vector<float> x = vxscene::Noise(n, 1000.0, 5);
  // Sized from Bins() after Setup, the count the forward transform fills for this size.
  std::vector<Complex> spectrum(static_cast<size_t>(fft.Bins()));
  for (auto _ : state) {
    fft.ForwardReal(x.data(), spectrum.data());
    benchmark::DoNotOptimize(spectrum.data());
  }
  PerSample(state, n);
}

void BM_InverseReal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVXFft fft;
  fft.Setup(2, n);
  const std::vector<float> x = vxscene::Noise(n, 1000.0, 5);
  std::vector<Complex> spectrum(static_cast<size_t>(fft.Bins()));
  // One forward pass before the loop gives the inverse a real spectrum; every timed inverse then
  // reads that same spectrum.
  fft.ForwardReal(x.data(), spectrum.data());
  std::vector<float> back(static_cast<size_t>(n));
  for (auto _ : state) {
    fft.InverseReal(spectrum.data(), back.data());
    benchmark::DoNotOptimize(back.data());
  }
  PerSample(state, n);
}

void BM_Complex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CVXFft fft;
  fft.Setup(1, n);
  // 2n noise values become n complex inputs, even indices as real parts and odd as imaginary.
  const std::vector<float> x = vxscene::Noise(2 * n, 1000.0, 5);
  std::vector<Complex> in(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    in[static_cast<size_t>(i)] = Complex{x[static_cast<size_t>(2 * i)], x[static_cast<size_t>(2 * i + 1)]};
  }
  std::vector<Complex> out(static_cast<size_t>(n));
  for (auto _ : state) {
    fft.Transform(1, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  PerSample(state, n);
}

}  // namespace

// The real transforms at 256 and 512 points; the complex transform at 16, 32 and 256 points.
BENCHMARK(BM_ForwardReal)->Arg(256)->Arg(512);
BENCHMARK(BM_InverseReal)->Arg(256)->Arg(512);
BENCHMARK(BM_Complex)->Arg(16)->Arg(32)->Arg(256);

// Cost of the far-field dynamics blocks on one 10 ms stereo period at 48 kHz,
// each block alone and the four in a row, with a level that keeps every gain
// computer working.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dyn_boost.h"
#include "dyn_compress.h"
#include "dyn_limit.h"
#include "gain.h"
#include "memory_param_source.h"

namespace {

// One 10 ms period at 48000 Hz; the buffers hold twice this many floats, two interleaved channels
// per frame.
constexpr uint32_t kFrames = 480;

// Boost and Compress get the same six values under their own subkeys; Gain and Limit each get one
// value, all read later by LoadData from kDistVoxParamRoot.
CMemoryParamSource Params() {
  CMemoryParamSource source;
  const std::wstring root = kDistVoxParamRoot;
  for (const wchar_t* subkey : {L"Boost", L"Compress"}) {
    const std::wstring path = root + L"\\" + subkey;
    source.SetDword(path.c_str(), L"Threshold", -300);
    source.SetDword(path.c_str(), L"SoftKnee", 100);
    source.SetDword(path.c_str(), L"Ratio", 50);
    source.SetDword(path.c_str(), L"Attack", 100);
    source.SetDword(path.c_str(), L"Release", 500);
    source.SetDword(path.c_str(), L"RMS", 50);
  }
  source.SetDword((root + L"\\Gain").c_str(), L"GaindB", 60);
  source.SetDword((root + L"\\Limit").c_str(), L"Threshold", -30);
  return source;
}

// 960 interleaved samples of a sine at amplitude 0.05; the phase steps by 0.031 per interleaved
// index, so the two channels of a frame differ by one step.
std::vector<float> Period() {
  std::vector<float> x(kFrames * 2);
  for (uint32_t i = 0; i < x.size(); ++i) x[i] = 0.05f * std::sin(0.031f * static_cast<float>(i));
  return x;
}

// The rate flag multiplies kFrames by the iteration count and divides by time, and the inversion
// turns that into seconds per frame: 4.8 µs per iteration gives 10 ns per frame.
void PerFrame(benchmark::State& state) {
  state.counters["s_per_frame"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Block>
void BM_Block(benchmark::State& state) {
  const CMemoryParamSource source = Params();
  Block block;
  // Rate and channel count must match Period's interleaved stereo layout.
  block.LoadData(source, kDistVoxParamRoot, 48000.0f, 2);
  const std::vector<float> in = Period();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    // Input and output are separate buffers, so every iteration reads the same period while the
    // block's own state carries over.
    block.Process(in.data(), out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  PerFrame(state);
}
BENCHMARK(BM_Block<CDynBoost>);
BENCHMARK(BM_Block<CDynCompress>);
BENCHMARK(BM_Block<CGain>);
BENCHMARK(BM_Block<CDynLimit>);

void BM_Chain(benchmark::State& state) {
  const CMemoryParamSource source = Params();
  CDynBoost boost;
  CDynCompress compress;
  CGain gain;
  CDynLimit limit;
  // Held as CProcessBlock pointers so the three blocks after the boost load and run in one loop
  // each.
  CProcessBlock* rest[] = {&compress, &gain, &limit};
  boost.LoadData(source, kDistVoxParamRoot, 48000.0f, 2);
  for (CProcessBlock* b : rest) b->LoadData(source, kDistVoxParamRoot, 48000.0f, 2);
  const std::vector<float> in = Period();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    // Boost writes out from in, which keeps the source unchanged across iterations; the other
    // three then run in place on out, in chain order.
    boost.Process(in.data(), out.data(), kFrames);
    for (CProcessBlock* b : rest) b->Process(out.data(), out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  PerFrame(state);
}
BENCHMARK(BM_Chain);

}  // namespace

#include "analysis_bank.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Weights of y := a y + (1 - a) v, with 1 - a rounded from the float a.
constexpr float kLevelWeight = 1.0f - 0.95f;
constexpr float kNoiseRiseWeight = 1.0f - 0.9995f;
constexpr float kNoiseFallWeight = 1.0f - 0.995f;
constexpr float kGainFloor = 0.2f;
constexpr float kMinimumStart = 32767.0f;
constexpr int kFirstWindow = 125;
constexpr int kLongestWindow = 1000;
constexpr int kSeededWindows = 500;

// Taylor series in double precision: the window tables come out the same on
// every compiler and run-time library.
constexpr double kPiDouble = 3.14159265358979323846;
constexpr double ConstSin(double x) {
  if (x > kPiDouble / 2.0) {
    x = kPiDouble - x;
  }
  double term = x;
  double sum = x;
  for (int k = 1; k < 30; ++k) {
    term *= -x * x / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

// sin^2(pi (n + 1) / (L + 2)): a Hann window of L + 1 points without its zero
// end points.
constexpr float HannTap(int n, int length) {
  const double s = ConstSin(kPiDouble * (n + 1) / (length + 2));
  return static_cast<float>(s * s);
}

template <int L>
constexpr std::array<float, L + 1> MakeWindow() {
  std::array<float, L + 1> w{};
  for (int n = 0; n <= L; ++n) {
    w[static_cast<size_t>(n)] = HannTap(n, L);
  }
  return w;
}

// The analysis and synthesis banks share the window of each length.
constexpr std::array<float, 129> kBankWindow129 = MakeWindow<128>();
constexpr std::array<float, 257> kBankWindow257 = MakeWindow<256>();

float WindowTap(int n, int length) {
  if (length == 128) {
    return kBankWindow129[static_cast<size_t>(n)];
  }
  if (length == 256) {
    return kBankWindow257[static_cast<size_t>(n)];
  }
  return HannTap(n, length);
}

// x or y, as c ? x : y, by their bits: both are computed before the choice,
// and a loop of such choices has no branch to keep it from vector lanes.
float Pick(bool c, float x, float y) {
  const uint32_t mask = 0u - static_cast<uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(x) & mask) | (std::bit_cast<uint32_t>(y) & ~mask));
}

// v > a / 2 decided exactly, as the double-precision comparison decides it,
// for the tracker's values (never negative): doubling loses nothing (under
// flush-to-zero they are never subnormal), and where v + v overflows to
// infinity v > a / 2 holds as well, a being finite.
bool AboveHalf(float v, float a) { return v + v > a; }

}  // namespace

// ---- Band noise tracker -------------------------------------------------------

CVXBandNoiseTracker::~CVXBandNoiseTracker() { Release(); }

void CVXBandNoiseTracker::Enable(int bands) {
  if (level != nullptr || bands <= 0) {
    return;
  }
  level = vxbank::AllocArray<float>(bands);
  noise = vxbank::AllocArray<float>(bands);
  minOlder = vxbank::AllocArray<float>(bands);
  minCurrent = vxbank::AllocArray<float>(bands);
  gain = vxbank::AllocArray<float>(bands);
  if (level == nullptr || noise == nullptr || minOlder == nullptr || minCurrent == nullptr || gain == nullptr) {
    Release();
    return;
  }
  hopCount = 0;
  window = kFirstWindow;
  std::fill(minOlder, minOlder + bands, kMinimumStart);
  std::fill(minCurrent, minCurrent + bands, kMinimumStart);
}

void CVXBandNoiseTracker::Release() {
  for (float** array : {&level, &noise, &minOlder, &minCurrent, &gain}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
}

void CVXBandNoiseTracker::CountHop() {
  ++hopCount;
  if (hopCount > window) {
    hopCount = 0;
    if (window < kLongestWindow) {
      window = std::min(2 * window, kLongestWindow);
    }
  }
}

float CVXBandNoiseTracker::Apply(float x, int k) {
  if (k == 0) {
    CountHop();
  }
  float v = x;
  Weigh(&v, k, k + 1);
  return v;
}

void CVXBandNoiseTracker::ApplyHop(float* x, int bands) {
  CountHop();
  Weigh(x, 0, bands);
}

// Band 0's hop count is all that orders the bands of a hop: each step of the
// tracker runs across the bands first..end-1 (x[0] being band first) before
// the next, every band still taking the steps in their order, so that the
// compiler can run the bands in vector lanes.
void CVXBandNoiseTracker::Weigh(float* x, int first, int end) {
  for (int k = first; k < end; ++k) {
    level[k] = 0.95f * level[k] + kLevelWeight * std::fabs(x[k - first]);
  }
  if (hopCount != 0) {
    for (int k = first; k < end; ++k) {
      minOlder[k] = std::min(minOlder[k], level[k]);
      minCurrent[k] = std::min(minCurrent[k], level[k]);
    }
  } else {
    for (int k = first; k < end; ++k) {
      minOlder[k] = minCurrent[k];
      minCurrent[k] = level[k];
    }
  }
  if (window < kSeededWindows) {
    for (int k = first; k < end; ++k) {
      noise[k] = 0.99f * level[k];
    }
  }
  for (int k = first; k < end; ++k) {
    const float a = level[k];
    const float held = noise[k];
    const float rise = 0.9995f * held + kNoiseRiseWeight * a;
    const float fall = 0.995f * held + kNoiseFallWeight * a;
    const float n = Pick(AboveHalf(minOlder[k], a), Pick(a > held, rise, fall), held);
    noise[k] = n;

    const float excess = a - n;
    const float ratio = excess / a;
    const float g = Pick(excess > 0.0f, ratio, 0.0f);
    const float smoothed = 0.95f * gain[k] + kLevelWeight * g;
    const float gk = Pick(AboveHalf(n, a), smoothed, g);
    const float floored = Pick(gk < kGainFloor, kGainFloor, gk);
    gain[k] = floored;
    x[k - first] = x[k - first] * floored;
  }
}

// ---- Shared design ---------------------------------------------------------------

namespace vxbank {

void DesignPrototype(float* p, int bands, int halfLength, int sincScale) {
  const int length = 2 * halfLength;
  const float width = static_cast<float>(2 * bands);
  for (int n = -halfLength; n <= halfLength; ++n) {
    const float g = static_cast<float>(sincScale * n) / width;
    const float x = kPi * g;
    p[n + halfLength] = g == 0.0f ? 1.0f : std::sin(x) / x;
  }
  float sum = 0.0f;
  for (int n = 0; n <= length; ++n) {
    p[n] = p[n] * WindowTap(n, length);
    sum += p[n];
  }
  for (int n = 0; n <= length; ++n) {
    p[n] = p[n] / sum;
  }
}

void ModulatePrototype(const float* p, int bands, int blocks, float imSign, float* protoRe, float* protoIm) {
  static constexpr float kBlockCos[4] = {1.0f, 0.0f, -1.0f, 0.0f};
  static constexpr float kBlockSin[4] = {0.0f, -1.0f, 0.0f, 1.0f};
  for (int b = 0; b < blocks; ++b) {
    for (int m = 0; m < bands; ++m) {
      const int n = b * bands + m;
      protoRe[n] = kBlockCos[b % 4] * p[n];
      protoIm[n] = imSign * kBlockSin[b % 4] * p[n];
    }
  }
}

Complex** MakeModulation(int bands, int hop, float sinSign) {
  Complex** tables = AllocArray<Complex*>(hop);
  if (tables == nullptr) {
    return nullptr;
  }
  const float m = static_cast<float>(bands);
  for (int j = 0; j < hop; ++j) {
    tables[j] = AllocArray<Complex>(bands);
    if (tables[j] == nullptr) {
      FreeModulation(tables, hop);
      return nullptr;
    }
    for (int k = 0; k < bands; ++k) {
      const float phi = ((static_cast<float>(k) + 0.25f) * kTwoPi / m - 0.5f * (kTwoPi / m)) *
                        static_cast<float>(j) * static_cast<float>(hop);
      tables[j][k] = Complex{std::cos(phi), sinSign * std::sin(phi)};
    }
  }
  return tables;
}

void FreeModulation(Complex** tables, int hop) {
  if (tables == nullptr) {
    return;
  }
  for (int j = 0; j < hop; ++j) {
    FreeRtMemory(tables[j]);
  }
  FreeRtMemory(tables);
}

void MultiplyAdd(float* sums, const float* x, const float* p, int n) {
  for (int i = 0; i < n; ++i) {
    sums[i] += x[i] * p[i];
  }
}

void AddProducts(float* sums, const CVXCircularBuffer::Runs& cells, const float* p, int n) {
  MultiplyAdd(sums, cells.first, p, cells.firstCount);
  MultiplyAdd(sums + cells.firstCount, cells.second, p + cells.firstCount, n - cells.firstCount);
}

float QuarterBinAngle(int m, int bands) {
  return kTwoPi / static_cast<float>(bands) * 0.25f * static_cast<float>(m);
}

}  // namespace vxbank

// ---- Analysis bank -----------------------------------------------------------------

CVXAnalysisBank::~CVXAnalysisBank() { Release(); }

void CVXAnalysisBank::Init(int bands_, int hop_, int halfLength_, CVXRingBuffer** rings, int suppress) {
  Release();
  bandRings = rings;
  doubleBands = 2 * bands_;
  length = 2 * halfLength_;
  bands = bands_;
  hop = hop_;
  halfLength = halfLength_;
  frameIndex = 0;
  blocks = length / bands;

  modulation = vxbank::MakeModulation(bands, hop, -1.0f);
  fft.Setup(1, bands);
  fftBuffer = vxbank::AllocArray<Complex>(bands);
  polyphaseSums = vxbank::AllocArray<float>(doubleBands);
  bandValues = vxbank::AllocArray<float>(bands);
  stage = vxbank::AllocArray<float>(bands * vxbank::kStagedHops);
  staged = 0;
  preTwiddle = vxbank::AllocArray<Complex>(bands);
  protoRe = vxbank::AllocArray<float>(length);
  protoIm = vxbank::AllocArray<float>(length);
  float* p = vxbank::AllocArray<float>(length + 1);
  history = new (std::nothrow) CVXCircularBuffer(length);
  const bool complete = modulation != nullptr && fftBuffer != nullptr && polyphaseSums != nullptr &&
                        bandValues != nullptr && stage != nullptr && preTwiddle != nullptr &&
             protoRe != nullptr && protoIm != nullptr && p != nullptr && history != nullptr && history->Valid();
  if (!complete) {
    FreeRtMemory(p);
    Release();
    return;
  }

  vxbank::DesignPrototype(p, bands, halfLength, 1);
  vxbank::ModulatePrototype(p, bands, blocks, 1.0f, protoRe, protoIm);
  for (int m = 0; m < bands; ++m) {
    const float theta = vxbank::QuarterBinAngle(m, bands);
    preTwiddle[m] = Complex{std::cos(theta), -std::sin(theta)};
  }

  suppression = suppress;
  if (suppression != 0) {
    EnableSuppression();
  }
  AnalyzeFrame();
  FreeRtMemory(p);
}

int CVXAnalysisBank::Push(float** input, int* count, int step) {
  if (!Built()) {
    return 0;
  }
  CVXRingBuffer* first = bandRings[0];
  while (first->Count() + staged < first->capacity && *count > 0) {
    if (pending == 0) {
      pending = hop;
    }
    while (pending > 0 && *count > 0) {
      history->Write(**input);
      *input += step;
      *count -= step;
      --pending;
    }
    if (pending != 0) {
      break;
    }
    StageHop();
    if (staged == vxbank::kStagedHops) {
      Publish();
    }
  }
  Publish();
  return first->Count() != 0;
}

int CVXAnalysisBank::AnalyzeFrame() {
  if (Built()) {
    StageHop();
    Publish();
  }
  return 1;
}

void CVXAnalysisBank::StageHop() {
  // Odd blocks of protoRe and even blocks of protoIm are zero: each block
  // feeds only one half of the sums. Each sum still adds its blocks in
  // order; the phases of a block run side by side.
  float* sumRe = polyphaseSums;
  float* sumIm = polyphaseSums + bands;
  std::fill(polyphaseSums, polyphaseSums + doubleBands, 0.0f);
  const int pairs = length / doubleBands;
  for (int q = 0; q < pairs; ++q) {
    const int even = q * doubleBands;
    const int odd = even + bands;
    vxbank::AddProducts(sumRe, history->Span(even, bands), protoRe + even, bands);
    vxbank::AddProducts(sumIm, history->Span(odd, bands), protoIm + odd, bands);
  }

  for (int m = 0; m < bands; ++m) {
    const Complex t = preTwiddle[m];
    const Complex s{sumRe[m], sumIm[m]};
    fftBuffer[m] = Complex{t.re * s.re - t.im * s.im, t.re * s.im + t.im * s.re};
  }
  fft.Transform(1, fftBuffer, fftBuffer);

  const Complex* phase = modulation[frameIndex];
  for (int k = 0; k < bands; ++k) {
    const Complex y = fftBuffer[k];
    bandValues[k] = 8.0f * (y.re * phase[k].re - y.im * phase[k].im);
  }
  if (suppression != 0 && tracker.Enabled()) {
    tracker.ApplyHop(bandValues, bands);
  }
  for (int k = 0; k < bands; ++k) {
    stage[k * vxbank::kStagedHops + staged] = bandValues[k];
  }
  ++staged;
  frameIndex = frameIndex + 1 == hop ? 0 : frameIndex + 1;
}

// Nothing reads the rings while a Push runs, so a value that meets a full
// ring is dropped just as if it had been pushed at its own hop.
void CVXAnalysisBank::Publish() {
  for (int k = 0; staged > 0 && k < bands; ++k) {
    bandRings[k]->PushSome(stage + k * vxbank::kStagedHops, staged);
  }
  staged = 0;
}

void CVXAnalysisBank::Release() {
  FreeRtMemory(protoRe);
  FreeRtMemory(protoIm);
  protoRe = nullptr;
  protoIm = nullptr;
  delete history;
  history = nullptr;
  for (Complex** array : {&fftBuffer, &preTwiddle}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  for (float** array : {&polyphaseSums, &bandValues, &stage}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  vxbank::FreeModulation(modulation, hop);
  modulation = nullptr;
  tracker.Release();
}

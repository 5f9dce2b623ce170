#include "analysis_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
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

float CVXBandNoiseTracker::Apply(float x, int k) {
  level[k] = 0.95f * level[k] + kLevelWeight * std::fabs(x);
  const float a = level[k];

  if (k == 0) {
    ++hopCount;
    if (hopCount > window) {
      hopCount = 0;
      if (window < kLongestWindow) {
        window = std::min(2 * window, kLongestWindow);
      }
    }
  }
  if (hopCount != 0) {
    minOlder[k] = std::min(minOlder[k], a);
    minCurrent[k] = std::min(minCurrent[k], a);
  } else {
    minOlder[k] = minCurrent[k];
    minCurrent[k] = a;
  }

  if (window < kSeededWindows) {
    noise[k] = 0.99f * a;
  }
  const double halfLevel = static_cast<double>(a) / 2.0;
  if (static_cast<double>(minOlder[k]) > halfLevel) {
    if (a > noise[k]) {
      noise[k] = 0.9995f * noise[k] + kNoiseRiseWeight * a;
    } else {
      noise[k] = 0.995f * noise[k] + kNoiseFallWeight * a;
    }
  }

  const float excess = a - noise[k];
  const float g = excess > 0.0f ? excess / a : 0.0f;
  if (static_cast<double>(noise[k]) <= halfLevel) {
    gain[k] = g;
  } else {
    gain[k] = 0.95f * gain[k] + kLevelWeight * g;
  }
  if (gain[k] < kGainFloor) {
    gain[k] = kGainFloor;
  }
  return x * gain[k];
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
  polyphaseSums = vxbank::AllocArray<Complex>(bands);
  preTwiddle = vxbank::AllocArray<Complex>(bands);
  protoRe = vxbank::AllocArray<float>(length);
  protoIm = vxbank::AllocArray<float>(length);
  float* p = vxbank::AllocArray<float>(length + 1);
  history = new (std::nothrow) CVXCircularBuffer(length);
  const bool complete = modulation != nullptr && fftBuffer != nullptr && polyphaseSums != nullptr && preTwiddle != nullptr &&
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
  while (first->Count() < first->capacity && *count > 0) {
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
    AnalyzeFrame();
  }
  return first->Count() != 0;
}

int CVXAnalysisBank::AnalyzeFrame() {
  if (!Built()) {
    return 1;
  }
  // Odd blocks of protoRe and even blocks of protoIm are zero: each block
  // feeds only one half of the sums.
  for (int m = 0; m < bands; ++m) {
    polyphaseSums[m] = Complex{0.0f, 0.0f};
  }
  history->SaveMark();
  const int pairs = length / doubleBands;
  int n = 0;
  for (int q = 0; q < pairs; ++q) {
    for (int m = 0; m < bands; ++m, ++n) {
      polyphaseSums[m].re += history->Current() * protoRe[n];
      history->Advance();
    }
    for (int m = 0; m < bands; ++m, ++n) {
      polyphaseSums[m].im += history->Current() * protoIm[n];
      history->Advance();
    }
  }
  history->RestoreMark();

  for (int m = 0; m < bands; ++m) {
    const Complex t = preTwiddle[m];
    const Complex s = polyphaseSums[m];
    fftBuffer[m] = Complex{t.re * s.re - t.im * s.im, t.re * s.im + t.im * s.re};
  }
  fft.Transform(1, fftBuffer, fftBuffer);

  const Complex* phase = modulation[frameIndex];
  const bool track = suppression != 0 && tracker.Enabled();
  for (int k = 0; k < bands; ++k) {
    const Complex y = fftBuffer[k];
    float v = 8.0f * (y.re * phase[k].re - y.im * phase[k].im);
    if (track) {
      v = tracker.Apply(v, k);
    }
    bandRings[k]->Push(v);
  }
  frameIndex = frameIndex + 1 == hop ? 0 : frameIndex + 1;
  return 1;
}

void CVXAnalysisBank::Release() {
  FreeRtMemory(protoRe);
  FreeRtMemory(protoIm);
  protoRe = nullptr;
  protoIm = nullptr;
  delete history;
  history = nullptr;
  for (Complex** array : {&fftBuffer, &polyphaseSums, &preTwiddle}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  vxbank::FreeModulation(modulation, hop);
  modulation = nullptr;
  tracker.Release();
}

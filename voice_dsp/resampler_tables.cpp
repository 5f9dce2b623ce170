/*
 * Builds at compile time one Hamming-windowed sinc lowpass per supported factor, with
 * kResampleFirTaps x factor taps, cutoff at 0.95/factor of the Nyquist band and taps scaled to sum
 * to 1. Build packs all tables into one array in kFactors order. Index pairs each factor with its
 * table's start, and FindResampleFir looks a factor up in that index.
 */
#include "resampler_tables.h"

#include <array>
#include <cstddef>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(pi x) by its Taylor series after reduction to |x| <= 1/2; evaluated at
// compile time, so no run-time library's rounding reaches the tables.
constexpr double SinPi(double x) {
  const double half = x / 2.0;
  // Rounds x/2 to the nearest integer, halves away from zero. For x = 3.3, whole is 2 and r is
  // -0.7, which folds to -0.3, and sin(-0.3 pi) equals sin(3.3 pi).
  const auto whole = static_cast<long long>(half >= 0.0 ? half + 0.5 : half - 0.5);
  double r = x - 2.0 * static_cast<double>(whole);  // [-1, 1]
  if (r > 0.5) {
    // sin(pi(1 - r)) equals sin(pi r), which keeps |r| <= 1/2.
    r = 1.0 - r;
  } else if (r < -0.5) {
    r = -1.0 - r;
  }
  const double t = kPi * r;
  const double t2 = t * t;
  double term = t;
  double sum = t;
  // With |t| <= pi/2, the terms run up to t^25.
  for (int k = 1; k <= 12; ++k) {
    term = -term * t2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

constexpr double CosPi(double x) { return SinPi(x + 0.5); }

constexpr int kFactors[kResampleFirCount] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 20, 24};

constexpr int TotalTaps() {
  int total = 0;
  for (int factor : kFactors) {
    total += kResampleFirTaps * factor;
  }
  return total;
}

constexpr void Design(int factor, float* out) {
  const int n = kResampleFirTaps * factor;
  // Sized for the largest factor, 24.
  double h[kResampleFirTaps * 24] = {};
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // Centred on (n - 1)/2, so each filter is symmetric.
    const double x = 0.95 / factor * (i - (n - 1) / 2.0);
    const double sinc = SinPi(x) / (kPi * x);  // x is never 0: n is even
    const double window = 0.54 - 0.46 * CosPi(2.0 * i / (n - 1));
    h[i] = sinc * window;
    sum += h[i];
  }
  for (int i = 0; i < n; ++i) {
    // Dividing by the sum gives unit DC gain, which the interpolation gain of factor relies on.
    out[i] = static_cast<float>(h[i] / sum);
  }
}

constexpr std::array<float, TotalTaps()> Build() {
  std::array<float, TotalTaps()> all{};
  int at = 0;
  for (int factor : kFactors) {
    Design(factor, all.data() + at);
    at += kResampleFirTaps * factor;
  }
  return all;
}

constexpr std::array<float, TotalTaps()> kAllTaps = Build();

constexpr std::array<ResampleFirTable, kResampleFirCount> Index() {
  std::array<ResampleFirTable, kResampleFirCount> index{};
  int at = 0;
  for (int i = 0; i < kResampleFirCount; ++i) {
    index[static_cast<size_t>(i)] = ResampleFirTable{kFactors[i], kAllTaps.data() + at};
    at += kResampleFirTaps * kFactors[i];
  }
  return index;
}

}  // namespace

constexpr std::array<ResampleFirTable, kResampleFirCount> kResampleFir = Index();

// Linear search; returns nullptr for a factor without a table, which is how IsAcceptedFactor
// rejects a factor.
const float* FindResampleFir(int factor) {
  for (const ResampleFirTable& table : kResampleFir) {
    if (table.factor == factor) {
      return table.taps;
    }
  }
  return nullptr;
}

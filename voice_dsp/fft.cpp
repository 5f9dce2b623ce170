#include "fft.h"

#include <cmath>

#include "rt_platform.h"

namespace {

int SignificantBits(int n) {
  int bits = 0;
  for (unsigned v = static_cast<unsigned>(n); v != 0; v >>= 1) {
    ++bits;
  }
  return bits;
}

// Calls visit(i, j) for i = 0 .. n-1 with j the bit reversal of i.
template <typename Visit>
void ForEachBitReversal(int n, Visit visit) {
  int j = 0;
  for (int i = 0; i < n - 1; ++i) {
    visit(i, j);
    int k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  if (n > 0) {
    visit(n - 1, n - 1);
  }
}

// One butterfly: b := a - w b, a := w b + a.
inline void Butterfly(float& ar, float& ai, float& br, float& bi, float wr, float wi) {
  const float tr = wr * br - wi * bi;
  const float ti = wr * bi + wi * br;
  br = ar - tr;
  bi = ai - ti;
  ar = tr + ar;
  ai = ti + ai;
}

// The butterflies of one group, each with its own twiddle, over neighbouring
// values of the split arrays, which never overlap.
void ButterflyRow(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                  const float* __restrict wr, const float* __restrict wi, int count) {
  for (int m = 0; m < count; ++m) {
    Butterfly(ar[m], ai[m], br[m], bi[m], wr[m], wi[m]);
  }
}

// Two stages at once over the quarters a, b, c, d of a group of 4 x half
// values: the first stage's butterflies on (a, b) and (c, d), then the
// second's on (a, c) and (b, d), each value loaded and stored once for both.
struct Quarters {
  float* __restrict re;
  float* __restrict im;
};

void StagePair(Quarters a, Quarters b, Quarters c, Quarters d, const float* __restrict w1r,
               const float* __restrict w1i, const float* __restrict w2r, const float* __restrict w2i, int half) {
  for (int m = 0; m < half; ++m) {
    float a0 = a.re[m], a1 = a.im[m], b0 = b.re[m], b1 = b.im[m];
    float c0 = c.re[m], c1 = c.im[m], d0 = d.re[m], d1 = d.im[m];
    Butterfly(a0, a1, b0, b1, w1r[m], w1i[m]);
    Butterfly(c0, c1, d0, d1, w1r[m], w1i[m]);
    Butterfly(a0, a1, c0, c1, w2r[m], w2i[m]);
    Butterfly(b0, b1, d0, d1, w2r[m + half], w2i[m + half]);
    a.re[m] = a0, a.im[m] = a1, b.re[m] = b0, b.im[m] = b1;
    c.re[m] = c0, c.im[m] = c1, d.re[m] = d0, d.im[m] = d1;
  }
}

// The first two stages together, four values at a time in registers: the
// groups of these stages are too short to run as rows.
void FirstTwoStages(float* re, float* im, int n, const float* wr, const float* wi) {
  for (int start = 0; start < n; start += 4) {
    float r0 = re[start], r1 = re[start + 1], r2 = re[start + 2], r3 = re[start + 3];
    float i0 = im[start], i1 = im[start + 1], i2 = im[start + 2], i3 = im[start + 3];
    Butterfly(r0, i0, r1, i1, wr[0], wi[0]);
    Butterfly(r2, i2, r3, i3, wr[0], wi[0]);
    Butterfly(r0, i0, r2, i2, wr[1], wi[1]);
    Butterfly(r1, i1, r3, i3, wr[2], wi[2]);
    re[start] = r0, re[start + 1] = r1, re[start + 2] = r2, re[start + 3] = r3;
    im[start] = i0, im[start + 1] = i1, im[start + 2] = i2, im[start + 3] = i3;
  }
}

// The twiddles of every stage in the order the butterflies use them: stage
// t (half = 2^t) rotates by pi / 2^t, its entries from index 2^t - 1 on.
void BuildTwiddles(int forward, int log2Size, float* re, float* im) {
  float c = -1.0f;
  float s = 0.0f;
  int half = 1;
  for (int stage = 0; stage < log2Size; ++stage) {
    float wr = 1.0f;
    float wi = 0.0f;
    for (int m = 0; m < half; ++m) {
      re[half - 1 + m] = wr;
      im[half - 1 + m] = wi;
      const float nextWr = wr * c - wi * s;
      wi = wr * s + wi * c;
      wr = nextWr;
    }
    s = static_cast<float>(std::sqrt((1.0 - static_cast<double>(c)) * 0.5));
    c = static_cast<float>(std::sqrt((static_cast<double>(c) + 1.0) * 0.5));
    if (forward == 1) {
      s = -0.0f - s;
    }
    half *= 2;
  }
}

}  // namespace

CVXFft::~CVXFft() { ReleaseWork(); }

void CVXFft::ReleaseWork() {
  vxrt::GeneralFree(work);
  work = nullptr;
  vxrt::GeneralFree(tables);
  tables = nullptr;
  vxrt::GeneralFree(reversal);
  reversal = nullptr;
}

bool CVXFft::Setup(int kind_, int n) {
  // A repeated or refused setup must not keep (or leak) an earlier buffer.
  ReleaseWork();
  kind = kind_;
  size = n;
  bins = n / 2 + 1;
  log2Size = SignificantBits(n) - 1;
  const bool valid = (kind == 1 || kind == 2) && n > 0 && (1 << log2Size) == n;
  if (valid && kind == 2) {
    work = static_cast<Complex*>(vxrt::GeneralAlloc(sizeof(Complex) * static_cast<size_t>(n)));
  }
  // The twiddles of both directions (real parts, imaginary parts; n - 1
  // each), so that the transforms compute none; kind 1 keeps its split
  // values after them, kind 2 in its work buffer.
  const size_t floats = 4 * static_cast<size_t>(n - 1) + (kind == 1 ? 2 * static_cast<size_t>(n) : 0);
  if (valid && floats > 0) {
    tables = static_cast<float*>(vxrt::GeneralAlloc(sizeof(float) * floats));
    if (tables != nullptr) {
      BuildTwiddles(1, log2Size, Twiddles(1), Twiddles(1) + (n - 1));
      BuildTwiddles(0, log2Size, Twiddles(0), Twiddles(0) + (n - 1));
    }
  }
  if (valid) {
    reversal = static_cast<int32_t*>(vxrt::GeneralAlloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (reversal != nullptr) {
      int32_t* r = reversal;
      ForEachBitReversal(n, [r](int i, int j) { r[i] = j; });
    }
  }
  return valid;
}

float* CVXFft::Twiddles(int forward) const { return tables + (forward == 1 ? 0 : 2 * (size - 1)); }

float* CVXFft::Split() const { return kind == 2 ? reinterpret_cast<float*>(work) : tables + 4 * (size - 1); }

bool CVXFft::Ready() const {
  const bool split = kind == 2 ? work != nullptr && (size == 1 || tables != nullptr) : tables != nullptr;
  return split && reversal != nullptr;
}

void CVXFft::Stages(int forward) {
  const int n = size;
  float* re = Split();
  float* im = re + n;
  const float* twiddleRe = Twiddles(forward);
  const float* twiddleIm = twiddleRe + (n - 1);
  int half = 1;
  if (n >= 4) {
    FirstTwoStages(re, im, n, twiddleRe, twiddleIm);
    half = 4;
  }
  for (; 4 * half <= n; half *= 4) {
    const float* w1r = twiddleRe + (half - 1);
    const float* w1i = twiddleIm + (half - 1);
    const float* w2r = twiddleRe + (2 * half - 1);
    const float* w2i = twiddleIm + (2 * half - 1);
    for (int start = 0; start < n; start += 4 * half) {
      const auto quarter = [&](int q) { return Quarters{re + start + q * half, im + start + q * half}; };
      StagePair(quarter(0), quarter(1), quarter(2), quarter(3), w1r, w1i, w2r, w2i, half);
    }
  }
  if (half < n) {
    const float* wr = twiddleRe + (half - 1);
    const float* wi = twiddleIm + (half - 1);
    for (int start = 0; start < n; start += 2 * half) {
      ButterflyRow(re + start, im + start, re + start + half, im + start + half, wr, wi, half);
    }
  }
}

// Each transform first puts its input into the split values in bit-reversed
// order, as the in-place reordering would leave it (value i at the place of
// its reversal, which is an involution); N is a power of two, so multiplying
// by 1/N rounds exactly as dividing by N.

void CVXFft::Transform(int forward, const Complex* in, Complex* out) {
  if (!Ready()) {
    return;
  }
  const int n = size;
  float* re = Split();
  float* im = re + n;
  for (int i = 0; i < n; ++i) {
    re[i] = in[reversal[i]].re;
    im[i] = in[reversal[i]].im;
  }
  Stages(forward);
  if (forward == 1) {
    for (int k = 0; k < n; ++k) {
      out[k] = Complex{re[k], im[k]};
    }
    return;
  }
  const float inverse = 1.0f / static_cast<float>(n);
  for (int k = 0; k < n; ++k) {
    out[k] = Complex{re[k] * inverse, im[k] * inverse};
  }
}

void CVXFft::ForwardReal(const float* in, Complex* out) {
  if (kind != 2 || !Ready()) {
    return;
  }
  float* re = Split();
  float* im = re + size;
  for (int i = 0; i < size; ++i) {
    re[i] = in[reversal[i]];
    im[i] = 0.0f;
  }
  Stages(1);
  for (int k = 0; k < bins; ++k) {
    out[k] = Complex{re[k], im[k]};
  }
}

void CVXFft::InverseReal(const Complex* in, float* out) {
  if (kind != 2 || !Ready()) {
    return;
  }
  // Bins above N/2 are the conjugates of those below.
  const int n = size;
  float* re = Split();
  float* im = re + n;
  for (int i = 0; i < n; ++i) {
    const int k = reversal[i];
    re[i] = k <= n / 2 ? in[k].re : in[n - k].re;
    im[i] = k <= n / 2 ? in[k].im : -in[n - k].im;
  }
  Stages(0);
  const float inverse = 1.0f / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    out[i] = re[i] * inverse;
  }
}

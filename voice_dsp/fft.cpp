#include "fft.h"

#include <cmath>
#include <utility>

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

void BitReverse(Complex* x, int n) {
  ForEachBitReversal(n, [x](int i, int j) {
    if (i < j) {
      std::swap(x[i], x[j]);
    }
  });
}

// Stages with fewer butterflies a group run twiddle by twiddle.
constexpr int kGroupedFrom = 4;

inline void Butterfly(Complex& a, Complex& b, const Complex& w) {
  const float tr = w.re * b.re - w.im * b.im;
  const float ti = w.re * b.im + w.im * b.re;
  b.re = a.re - tr;
  b.im = a.im - ti;
  a.re = tr + a.re;
  a.im = ti + a.im;
}

// The twiddles of every stage in the order the butterflies use them: stage
// t (half = 2^t) rotates by pi / 2^t, its entries from index 2^t - 1 on.
void BuildTwiddles(int forward, int log2Size, Complex* table) {
  float c = -1.0f;
  float s = 0.0f;
  int half = 1;
  for (int stage = 0; stage < log2Size; ++stage) {
    float wr = 1.0f;
    float wi = 0.0f;
    for (int m = 0; m < half; ++m) {
      table[half - 1 + m] = Complex{wr, wi};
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
  vxrt::GeneralFree(twiddles);
  twiddles = nullptr;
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
  if (valid && n > 1) {
    // Both directions, n - 1 entries each; the transforms compute none.
    twiddles = static_cast<Complex*>(vxrt::GeneralAlloc(sizeof(Complex) * 2 * static_cast<size_t>(n - 1)));
    if (twiddles != nullptr) {
      BuildTwiddles(1, log2Size, twiddles);
      BuildTwiddles(0, log2Size, twiddles + (n - 1));
    }
  }
  return valid;
}

bool CVXFft::HasTwiddles() const { return log2Size <= 0 || twiddles != nullptr; }

void CVXFft::Transform(int forward, const Complex* in, Complex* out) {
  if (!HasTwiddles()) {
    return;
  }
  if (in != out) {
    for (int i = 0; i < size; ++i) {
      out[i] = in[i];
    }
  }
  BitReverse(out, size);
  Butterflies(forward, out);
}

void CVXFft::Butterflies(int forward, Complex* out) {
  const int n = size;
  const Complex* stageTwiddles = forward == 1 ? twiddles : twiddles + (n - 1);
  for (int half = 1; half < n; half *= 2) {
    const Complex* w = stageTwiddles + (half - 1);
    const int span = 2 * half;
    if (half < kGroupedFrom) {
      for (int m = 0; m < half; ++m) {
        for (int i = m; i < n; i += span) {
          Butterfly(out[i], out[i + half], w[m]);
        }
      }
      continue;
    }
    // Group by group, so that the butterflies of one group, each with its
    // own twiddle, run over neighbouring values.
    for (int start = 0; start < n; start += span) {
      Complex* a = out + start;
      Complex* b = a + half;
      for (int m = 0; m < half; ++m) {
        Butterfly(a[m], b[m], w[m]);
      }
    }
  }

  if (forward == 0) {
    // N is a power of two: multiplying by 1/N rounds exactly as dividing by N.
    const float inverse = 1.0f / static_cast<float>(n);
    for (int k = 0; k < n; ++k) {
      out[k].re = out[k].re * inverse;
      out[k].im = out[k].im * inverse;
    }
  }
}

// The real transforms fill the work buffer in bit-reversed order at once, as
// Transform's copy and reordering would leave it.
void CVXFft::ForwardReal(const float* in, Complex* out) {
  if (kind != 2 || work == nullptr || !HasTwiddles()) {
    return;
  }
  Complex* w = work;
  ForEachBitReversal(size, [w, in](int i, int j) { w[j] = Complex{in[i], 0.0f}; });
  Butterflies(1, work);
  for (int k = 0; k < bins; ++k) {
    out[k] = work[k];
  }
}

void CVXFft::InverseReal(const Complex* in, float* out) {
  if (kind != 2 || work == nullptr || !HasTwiddles()) {
    return;
  }
  // Bins above N/2 are the conjugates of those below.
  Complex* w = work;
  const int n = size;
  ForEachBitReversal(n, [w, in, n](int k, int j) {
    w[j] = k <= n / 2 ? in[k] : Complex{in[n - k].re, -in[n - k].im};
  });
  Butterflies(0, work);
  for (int i = 0; i < size; ++i) {
    out[i] = work[i].re;
  }
}

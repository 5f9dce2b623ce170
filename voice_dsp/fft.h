// Radix-2 decimation-in-time FFT with real-input forward and real-output
// inverse forms. Twiddles come from a half-angle recurrence, run once by
// Setup, so every result is fixed by the order of the single-precision
// operations in fft.cpp.
#pragma once

#include <cstdint>

struct Complex {
  float re;
  float im;
};

class CVXFft {
 public:
  CVXFft() = default;
  CVXFft(const CVXFft&) = delete;
  CVXFft& operator=(const CVXFft&) = delete;
  virtual ~CVXFft();

  // True for kind 1 or 2 with a power-of-two n; the fields are stored either
  // way. Kind 2 gets its work buffer only when the setup is valid; both kinds
  // get their tables then, without which the transforms do nothing.
  bool Setup(int kind, int n);

  // forward 1: unscaled e^-i transform; forward 0: e^+i transform scaled by
  // 1/N. in may equal out.
  void Transform(int forward, const Complex* in, Complex* out);

  // Kind 2 only: N reals to bins N/2 + 1 values, and back.
  void ForwardReal(const float* in, Complex* out);
  void InverseReal(const Complex* in, float* out);

  int Kind() const { return kind; }
  int Size() const { return size; }
  int Log2Size() const { return log2Size; }
  int Bins() const { return bins; }
  bool HasWork() const { return work != nullptr; }

 private:
  void ReleaseWork();
  float* Twiddles(int forward) const;
  float* Split() const;
  bool Ready() const;
  // The butterfly stages on the split values, in bit-reversed order.
  void Stages(int forward);

  int32_t kind = 0;
  int32_t size = 0;
  int32_t log2Size = -1;
  int32_t bins = 0;
  Complex* work = nullptr;
  // The twiddles of both directions and the values in transform, real and
  // imaginary parts apart so that the butterflies proceed together.
  float* tables = nullptr;
  int32_t* reversal = nullptr;  // the bit reversal of each index
};

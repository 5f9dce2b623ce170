/*
 * Checks CVXFft, which Setup configures as kind 1 for the complex Transform or kind 2 for the real
 * ForwardReal and InverseReal, at a power-of-two size. Setup records the kind, size, bin count and
 * log2 size even when it refuses. Only a successful kind-2 setup holds a work buffer, and the real
 * transforms do nothing without one. Results are compared with a double-precision DFT from
 * vxtest::Dft, with their own round trips, and bit for bit with golden outputs of dyadic inputs.
 * Transform takes 1 for forward and 0 for inverse, and the inverse scales by 1/n.
 */
#include "fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "rt_platform.h"
#include "signals.h"
#include "test_signals.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

// Pairs 2n noise samples into n complex values: even indices give the real parts and odd ones the
// imaginary parts, and the seed makes each size's input repeatable.
std::vector<Complex> RandomComplex(int n, uint32_t seed) {
  const std::vector<float> v = vxscene::Noise(2 * n, 1000.0, seed);
  std::vector<Complex> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = Complex{v[static_cast<size_t>(2 * i)], v[static_cast<size_t>(2 * i + 1)]};
  }
  return x;
}

// Widens a float spectrum to std::complex<double>, the form that vxtest::Dft and RelativeError
// take as reference.
Spectrum ToDouble(const std::vector<Complex>& x) {
  Spectrum d;
  for (const Complex& c : x) {
    d.emplace_back(c.re, c.im);
  }
  return d;
}

// Largest error relative to the signal's RMS: a fair measure for float FFTs,
// whose rounding grows with the total energy, not with each bin's.
double RelativeError(const std::vector<Complex>& got, const Spectrum& want) {
  double energy = 0.0;
  double worst = 0.0;
  for (size_t k = 0; k < want.size(); ++k) {
    energy += std::norm(want[k]);
    // got is indexed with want's length, so it must hold at least want.size() entries; only the
    // worst single bin counts.
    worst = std::max(worst, std::abs(std::complex<double>(got[k].re, got[k].im) - want[k]));
  }
  // Dividing by the reference's RMS, sqrt(energy / n), turns the worst error into a fraction: a
  // worst error of 0.01 against an RMS of 100 gives 1e-4.
  return worst / std::sqrt(energy / static_cast<double>(want.size()));
}

// Compares exact bit patterns, so 0.0 and -0.0, or two neighbouring floats, count as different.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Exact dyadic inputs: the golden outputs then depend on the transform's own
// rounding alone, never on a libm.
std::vector<Complex> GoldenInput(int n) {
  std::vector<Complex> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Real parts are eighths from -1 to 1 and imaginary parts quarters from -1.5 to 1.5; for i = 1
    // they are (3 - 8) / 8 = -0.625 and (11 - 6) / 4 = 1.25, both exact in float.
    x[static_cast<size_t>(i)] =
        Complex{static_cast<float>((i * 37) % 17 - 8) / 8.0f, static_cast<float>((i * 11) % 13 - 6) / 4.0f};
  }
  return x;
}

}  // namespace

// One Setup call and what every accessor must report after it, whether Setup succeeded or not.
struct SetupCase {
  int kind;
  int n;
  bool ok;
  int bins;
  int log2Size;
  bool work;
};

TEST(FftSetup, AcceptsKindsOneAndTwoWithPowersOfTwo) {
  // Bins is n / 2 + 1 with integer division and Log2Size is the floor of log2 n, so a refused 12
  // still reports 7 bins and log2 3, and size 0 reports 1 bin and -1. A kind other than 1 or 2, or
  // a size that is not a power of two, is refused, yet Kind and Size still echo the request; a
  // complex setup reports the same bin count but never gets a work buffer.
  const SetupCase cases[] = {
      {2, 8, true, 5, 3, true},    {1, 8, true, 5, 3, false},  {2, 12, false, 7, 3, false},
      {1, 0, false, 1, -1, false}, {3, 8, false, 5, 3, false}, {1, 1, true, 1, 0, false},
      {1, 9, false, 5, 3, false},  {2, 256, true, 129, 8, true},
  };
  for (const SetupCase& c : cases) {
    CVXFft fft;
    EXPECT_EQ(fft.Setup(c.kind, c.n), c.ok) << c.kind << "/" << c.n;
    EXPECT_EQ(fft.Kind(), c.kind);
    EXPECT_EQ(fft.Size(), c.n);
    EXPECT_EQ(fft.Bins(), c.bins);
    EXPECT_EQ(fft.Log2Size(), c.log2Size);
    EXPECT_EQ(fft.HasWork(), c.work) << c.kind << "/" << c.n;
  }
}

TEST(FftSetup, RepeatedOrRefusedSetupReleasesTheEarlierBuffer) {
  // Under LeakSanitizer a kept buffer fails the program at exit.
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(2, 8));
  ASSERT_TRUE(fft.Setup(2, 16));
  EXPECT_TRUE(fft.HasWork());
  // A refused size drops the work buffer left by the earlier good setup, so the object cannot go
  // on transforming at the old size.
  EXPECT_FALSE(fft.Setup(2, 12));
  EXPECT_FALSE(fft.HasWork());

  std::vector<float> in(12, 1.0f);
  std::vector<Complex> out(7, Complex{-3.0f, -3.0f});
  // With no work buffer, ForwardReal must leave the output alone; the -3 sentinel in bin 0 shows
  // that it wrote nothing.
  fft.ForwardReal(in.data(), out.data());
  EXPECT_EQ(out[0].re, -3.0f);
}

TEST(FftSetup, RealTransformsDoNothingWithoutAWorkBufferOrOnAComplexObject) {
  CVXFft withoutWork;
  // With the general heap limited to zero the work buffer cannot be allocated, yet Setup still
  // reports success; the limit is lifted right after Setup, so nothing else in the test runs under
  // it.
  vxrt::TestLimitGeneralHeap(0);
  const bool ok = withoutWork.Setup(2, 8);
  vxrt::TestLimitGeneralHeap(-1);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(withoutWork.HasWork());
  CVXFft complexKind;
  ASSERT_TRUE(complexKind.Setup(1, 8));

  // Neither object may touch its output: the spectrum keeps its 7s and the input its 1s in both
  // directions, both for the missing buffer and for kind 1.
  for (CVXFft* fft : {&withoutWork, &complexKind}) {
    std::vector<float> in(8, 1.0f);
    std::vector<Complex> spectrum(5, Complex{7.0f, 7.0f});
    fft->ForwardReal(in.data(), spectrum.data());
    EXPECT_EQ(spectrum[0].re, 7.0f) << fft->Kind();
    fft->InverseReal(spectrum.data(), in.data());
    EXPECT_EQ(in[0], 1.0f) << fft->Kind();
  }
}

TEST(FftTransform, SizeOneReturnsTheInput) {
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(1, 1));
  // At size one both directions are the identity, and the inverse's 1/n is 1.
  for (int forward : {0, 1}) {
    const Complex in{3.5f, -2.25f};
    Complex out{};
    fft.Transform(forward, &in, &out);
    EXPECT_EQ(out.re, 3.5f);
    EXPECT_EQ(out.im, -2.25f);
  }
}

TEST(FftTransform, ConstantInputGoesToBinZeroAndBack) {
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(1, 8));
  std::vector<Complex> x(8, Complex{1.0f, 0.0f});
  // Input and output are the same buffer, so the transform must work in place. Eight ones sum to 8
  // in bin 0 and cancel in every other bin.
  fft.Transform(1, x.data(), x.data());
  EXPECT_FLOAT_EQ(x[0].re, 8.0f);
  EXPECT_NEAR(x[0].im, 0.0f, 1e-6);
  for (int k = 1; k < 8; ++k) {
    EXPECT_NEAR(x[static_cast<size_t>(k)].re, 0.0f, 1e-6) << k;
    EXPECT_NEAR(x[static_cast<size_t>(k)].im, 0.0f, 1e-6) << k;
  }
  // The inverse brings each sample back to 1, which shows that it divides bin 0's 8 by n.
  fft.Transform(0, x.data(), x.data());
  for (const Complex& c : x) {
    EXPECT_NEAR(c.re, 1.0f, 1e-6);
    EXPECT_NEAR(c.im, 0.0f, 1e-6);
  }
}

// The twiddles' half-angle recurrence takes each stage's sine from the
// previous stage's rounded cosine, so the error grows with the size (about
// 7e-4 of the RMS at 1024 points); the limits are about twice what the
// transform gives, far below what a wrong sign, order or stage would give.
struct AccuracyCase {
  int n;
  double limit;
};
// Both the complex and the real accuracy tests use this table, each size with its own seed.
constexpr AccuracyCase kAccuracy[] = {{2, 1e-6},  {4, 1e-6},  {8, 1e-6},   {16, 1e-6},  {32, 3e-6},
                                      {64, 1e-5}, {128, 2e-5}, {256, 5e-5}, {512, 6e-5}, {1024, 2e-3}};

TEST(FftTransform, MatchesADoublePrecisionDftInBothDirections) {
  for (const AccuracyCase& c : kAccuracy) {
    CVXFft fft;
    ASSERT_TRUE(fft.Setup(1, c.n));
    // The seed 17 + n gives each size its own input.
    const std::vector<Complex> x = RandomComplex(c.n, 17u + static_cast<uint32_t>(c.n));

    std::vector<Complex> spectrum(static_cast<size_t>(c.n));
    fft.Transform(1, x.data(), spectrum.data());
    // vxtest::Dft's flag picks the direction: true for forward here, false for the inverse below.
    EXPECT_LT(RelativeError(spectrum, vxtest::Dft(ToDouble(x), true)), c.limit) << "forward " << c.n;

    // The inverse runs in place on a copy, so x stays intact as the reference.
    std::vector<Complex> time = x;
    fft.Transform(0, time.data(), time.data());
    EXPECT_LT(RelativeError(time, vxtest::Dft(ToDouble(x), false)), c.limit) << "inverse " << c.n;
  }
}

TEST(FftTransform, ForwardThenInverseReproducesTheInput) {
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(1, 256));
  const std::vector<Complex> x = RandomComplex(256, 5u);
  std::vector<Complex> y(256);
  fft.Transform(1, x.data(), y.data());
  fft.Transform(0, y.data(), y.data());
  // After both passes, including the inverse's 1/n, the result must match x to 3e-5 of its RMS at
  // 256 points.
  EXPECT_LT(RelativeError(y, ToDouble(x)), 3e-5);
}

TEST(FftReal, CosineLandsInItsBinAndComesBack) {
  constexpr int kN = 64;
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(2, kN));
  std::vector<float> x(kN);
  for (int n = 0; n < kN; ++n) {
    // Three whole cycles over 64 samples put the cosine exactly on bin 3, with no leakage.
    x[static_cast<size_t>(n)] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 3 * n / kN));
  }
  std::vector<Complex> spectrum(fft.Bins());
  fft.ForwardReal(x.data(), spectrum.data());
  for (int k = 0; k < fft.Bins(); ++k) {
    const Complex& c = spectrum[static_cast<size_t>(k)];
    // A unit cosine splits between bins 3 and 61. The real transform keeps bins 0 to 32, so bin 3
    // holds the unscaled n / 2 = 32 and every other bin holds about 0.
    EXPECT_NEAR(c.re, k == 3 ? kN / 2 : 0.0, 1e-4) << k;
    EXPECT_NEAR(c.im, 0.0, 1e-4) << k;
  }
  std::vector<float> back(kN);
  fft.InverseReal(spectrum.data(), back.data());
  for (int n = 0; n < kN; ++n) {
    // InverseReal applies 1/n itself, so the samples return at their original scale.
    EXPECT_NEAR(back[static_cast<size_t>(n)], x[static_cast<size_t>(n)], 5e-6) << n;
  }
}

TEST(FftReal, MatchesADoublePrecisionDftOfRealInput) {
  for (const AccuracyCase& c : kAccuracy) {
    CVXFft fft;
    ASSERT_TRUE(fft.Setup(2, c.n));
    const std::vector<float> x = vxscene::Noise(c.n, 20000.0, 99u + static_cast<uint32_t>(c.n));
    // The real samples become complex values with zero imaginary parts, so one complex DFT serves
    // as the reference.
    const Spectrum want = vxtest::Dft(Spectrum(x.begin(), x.end()), true);

    std::vector<Complex> got(static_cast<size_t>(fft.Bins()));
    fft.ForwardReal(x.data(), got.data());
    // Only the first Bins() entries of the full DFT are compared, because for real input the upper
    // bins are conjugates of the lower ones.
    EXPECT_LT(RelativeError(got, Spectrum(want.begin(), want.begin() + fft.Bins())), c.limit) << c.n;

    std::vector<float> back(static_cast<size_t>(c.n));
    fft.InverseReal(got.data(), back.data());
    double worst = 0.0;
    for (int i = 0; i < c.n; ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(back[static_cast<size_t>(i)]) - x[static_cast<size_t>(i)]));
    }
    // The round trip is measured like the spectra: the worst sample error over the input's RMS.
    EXPECT_LT(worst / vxscene::Rms(x.data(), c.n), c.limit) << c.n;
  }
}

// Bit patterns of the native build, reviewed against the double-precision
// DFT (they agree to float rounding). Fused multiply-adds or x87
// intermediates in a Windows build change their low bits.
TEST(FftGolden, SixteenPointComplexTransformBits) {
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(1, 16));
  const std::vector<Complex> x = GoldenInput(16);
  std::vector<Complex> forward(16);
  // Both directions are applied to the same input rather than chained, so each table depends only
  // on its own pass.
  fft.Transform(1, x.data(), forward.data());
  std::vector<Complex> inverse(16);
  fft.Transform(0, x.data(), inverse.data());

  // Row k holds the bit patterns of bin k's real and imaginary parts.
  const uint32_t kForward[16][2] = {
      {0xBF400000u, 0x3F000000u},  // -0.75 0.5
      {0xBE5CF950u, 0x3DDEC570u},  // -0.215794802 0.10877502
      {0xBF112315u, 0x40752F94u},  // -0.566941559 3.83102894
      {0xBDB2FE40u, 0xBF0CE4B4u},  // -0.0873990059 -0.550364733
      {0xC057FFFFu, 0xBFD00000u},  // -3.37499976 -1.625
      {0xBD1FCBE0u, 0xC0B0CEC1u},  // -0.0390127897 -5.52523851
      {0x3F7031F0u, 0xC0372080u},  // 0.938261986 -2.86135864
      {0x4018ABC1u, 0x3E091D5Cu},  // 2.38548303 0.13390106
      {0xC0400000u, 0xC0200000u},  // -3 -2.5
      {0xC02094C0u, 0xBF09A72Eu},  // -2.50907898 -0.53770721
      {0x3EA24626u, 0xC09A97CAu},  // 0.31694144 -4.83102894
      {0xC0B46631u, 0xC0824544u},  // -5.63747454 -4.07095528
      {0x3FCFFFFEu, 0xC0580000u},  // 1.62499976 -3.375
      {0x4010E384u, 0xC110BBB7u},  // 2.26388645 -9.04582882
      {0xC086063Eu, 0x40DB9040u},  // -4.18826199 6.86135864
      {0xC04A476Du, 0xBF03387Fu},  // -3.16060948 -0.512580812
  };
  const uint32_t kInverse[16][2] = {
      {0xBD400000u, 0x3D000000u},  // -0.046875 0.03125
      {0xBE4A476Fu, 0xBD033882u},  // -0.197538123 -0.0320363119
      {0xBE86063Eu, 0x3EDB9040u},  // -0.261766374 0.428834915
      {0x3E10E384u, 0xBF10BBB7u},  // 0.141492903 -0.565364301
      {0x3DCFFFFEu, 0xBE580000u},  // 0.101562485 -0.2109375
      {0xBEB46631u, 0xBE824544u},  // -0.352342159 -0.254434705
      {0x3CA24622u, 0xBE9A97C9u},  // 0.0198088326 -0.301939279
      {0xBE2094BEu, 0xBD09A735u},  // -0.156817406 -0.0336067267
      {0xBE400000u, 0xBE200000u},  // -0.1875 -0.15625
      {0x3E18ABC3u, 0x3C091D68u},  // 0.149092719 0.0083688274
      {0x3D7031F4u, 0xBE372080u},  // 0.058641389 -0.178834915
      {0xBB1FCC20u, 0xBEB0CEC0u},  // -0.00243831426 -0.345327377
      {0xBE57FFFFu, 0xBDD00001u},  // -0.210937485 -0.101562507
      {0xBBB2FE40u, 0xBD0CE4B4u},  // -0.00546243787 -0.0343977958
      {0xBD112313u, 0x3E752F92u},  // -0.03543384 0.239439279
      {0xBC5CF950u, 0x3BDEC528u},  // -0.0134871751 0.0067984052
  };
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(Bits(forward[static_cast<size_t>(k)].re), kForward[k][0]) << "forward re " << k;
    EXPECT_EQ(Bits(forward[static_cast<size_t>(k)].im), kForward[k][1]) << "forward im " << k;
    EXPECT_EQ(Bits(inverse[static_cast<size_t>(k)].re), kInverse[k][0]) << "inverse re " << k;
    EXPECT_EQ(Bits(inverse[static_cast<size_t>(k)].im), kInverse[k][1]) << "inverse im " << k;
  }
}

TEST(FftGolden, RealTransformOf256PointsBits) {
  CVXFft fft;
  ASSERT_TRUE(fft.Setup(2, 256));
  const std::vector<Complex> c = GoldenInput(256);
  std::vector<float> x(256);
  for (size_t i = 0; i < x.size(); ++i) {
    // re times 1000 is a multiple of 125 and im is a multiple of 0.25, so every sample is exact in
    // float; for i = 1 it is -625 + 1.25 = -623.75.
    x[i] = c[i].re * 1000.0f + c[i].im;
  }
  std::vector<Complex> spectrum(fft.Bins());
  fft.ForwardReal(x.data(), spectrum.data());
  std::vector<float> back(256);
  fft.InverseReal(spectrum.data(), back.data());

  struct Probe {
    int bin;
    uint32_t re;
    uint32_t im;
  };
  // Bins 0 and 128 (n / 2) of a real signal are purely real, so their imaginary bits must be
  // exactly zero.
  const Probe kBins[] = {
      {0, 0xC479C000u, 0x00000000u},  // -999 0
      {1, 0xC479FC46u, 0x40406320u},  // -999.941772 3.00605011
      {7, 0xC483AFC4u, 0x41CCE100u},  // -1053.49268 25.6098633
      {64, 0x445A7FC3u, 0xC45A8000u},  // 873.996277 -874
      {100, 0x44AA306Eu, 0xC4AA6978u},  // 1361.51343 -1363.2959
      {128, 0xC49C6000u, 0x00000000u},  // -1251 0
  };
  for (const Probe& p : kBins) {
    EXPECT_EQ(Bits(spectrum[static_cast<size_t>(p.bin)].re), p.re) << "bin " << p.bin;
    EXPECT_EQ(Bits(spectrum[static_cast<size_t>(p.bin)].im), p.im) << "bin " << p.bin;
  }
  // Every bin and every sample of the way back, folded into one value.
  uint32_t hash = 2166136261u;
  // Each value's bits are xored in and the hash is then multiplied, so a change in any bit, or a
  // swap of two values, alters the result.
  auto fold = [&hash](float f) { hash = (hash ^ Bits(f)) * 16777619u; };
  for (const Complex& s : spectrum) {
    fold(s.re);
    fold(s.im);
  }
  for (float v : back) {
    fold(v);
  }
  // The hash covers all 129 bins and then all 256 returned samples, in that order.
  EXPECT_EQ(hash, 0xC4FE42CCu);
}

// Pins of the spectral suppressor's and the FFT's exact output on fixed
// input: a talker in noise at every rate the engine runs the suppressor at,
// each level, a stereo pair, a steady tone and a silent start, and each
// transform size in use. A change meant only to be faster keeps every pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "block_stream.h"
#include "fft.h"
#include "output_pin.h"
#include "signals.h"
#include "spectral_suppressor.h"
#include "voice_scene.h"

namespace {

// Each case runs three seconds of signal: 144000 samples at 48000 Hz, taken as 300 blocks of 10
// ms.
constexpr double kSeconds = 3.0;

// The scenes the pins cover, built by MakeScene.
enum class Scene {
  kNoisySpeech,  // talker at 3000 RMS in white noise at 170 RMS
  kToneInNoise,  // steady 1 kHz tone in noise: the tonal-noise test acts
  kSilentStart,  // half a second of digital silence, then the talker
};

// Builds kSeconds * rate samples of the given scene from the vxscene generators and passes the
// seed on to them.
std::vector<float> MakeScene(Scene scene, int rate, uint32_t seed) {
  const int count = static_cast<int>(kSeconds * rate);
  switch (scene) {
    case Scene::kNoisySpeech:
      return vxscene::MakeNoisySpeech(rate, count, 3000.0, 170.0, seed).mix;
    case Scene::kToneInNoise: {
      std::vector<float> x = vxscene::Tone(1000.0, rate, count, 2000.0);
      const std::vector<float> noise = vxscene::Noise(count, 300.0, seed);
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] += noise[i];
      }
      return x;
    }
    case Scene::kSilentStart: {
      std::vector<float> x = vxscene::MakeNoisySpeech(rate, count, 3000.0, 170.0, seed).mix;
      // rate / 2 samples is half a second: 8000 at 16000 Hz, 11025 at 22050 Hz.
      std::fill(x.begin(), x.begin() + rate / 2, 0.0f);
      return x;
    }
  }
  // Reached only for a value outside the enum, and gives an empty signal.
  return {};
}

// Prints a value as a 16-digit hexadecimal literal with its ull suffix, the form the pin tables
// use, so a failing message shows the new value in that form.
std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
  return text;
}

// One pinned run of the suppressor. pin holds the expected hashes, and ForThisBuild picks the one
// this build is compared with.
struct SuppressorCase {
  int rate;
  int level;
  Scene scene;
  bool stereo;  // two suppressors on the channels of one interleaved buffer
  vxtest::OutputPin pin;
};

// The engine runs the suppressor at its internal rate: 8000, 16000, 22050
// or 24000 Hz, or the native rate of a device below 44100 Hz; the table
// also covers every frame size up to 2048.
const SuppressorCase kSuppressorCases[] = {
    {8000, 2, Scene::kNoisySpeech, false, {0x9d2e94977e5d7730ull, 0xe159ddcb30ffb696ull, 0xe159ddcb30ffb696ull}},
    {11025, 2, Scene::kNoisySpeech, false, {0x627b90eaf59a5d6dull, 0xee2ade221c493df2ull, 0xee2ade221c493df2ull}},
    {12000, 2, Scene::kNoisySpeech, false, {0x9e250145f7b37555ull, 0xdc9821a2b3fb8dfbull, 0xdc9821a2b3fb8dfbull}},
    {16000, 1, Scene::kNoisySpeech, false, {0x1678589a0bd8ccf8ull, 0x0704f41ecebe3c18ull, 0x0704f41ecebe3c18ull}},
    {16000, 2, Scene::kNoisySpeech, false, {0xb26041ad30adedfdull, 0xb3d0e51de5dac2f4ull, 0xb3d0e51de5dac2f4ull}},
    {16000, 3, Scene::kNoisySpeech, false, {0xcdee598056175232ull, 0x1447e96c3e973b42ull, 0x1447e96c3e973b42ull}},
    {22050, 2, Scene::kNoisySpeech, false, {0x6faf0762022e9c2full, 0xda4787407e1cd52full, 0xda4787407e1cd52full}},
    {24000, 2, Scene::kNoisySpeech, false, {0x628ff9941bda97b0ull, 0x338c7610a92ea5c2ull, 0x338c7610a92ea5c2ull}},
    {32000, 2, Scene::kNoisySpeech, false, {0xccad611af64da146ull, 0x62cc1565875f29aaull, 0x62cc1565875f29aaull}},
    {44100, 2, Scene::kNoisySpeech, false, {0x09a0ec7a38971894ull, 0x0d8b711d239982e0ull, 0x0d8b711d239982e0ull}},
    {48000, 1, Scene::kNoisySpeech, false, {0xcfd040ff11e7dda8ull, 0xfe84ddcfa203ea7eull, 0xfe84ddcfa203ea7eull}},
    {48000, 2, Scene::kNoisySpeech, false, {0x9fb22f80e0ed8342ull, 0x3b9d2ac53f06e10bull, 0x3b9d2ac53f06e10bull}},
    {48000, 3, Scene::kNoisySpeech, false, {0xf2d78d5d1e2d2043ull, 0x4cbbd32b84a4bbf1ull, 0x4cbbd32b84a4bbf1ull}},
    {16000, 2, Scene::kNoisySpeech, true, {0xf660b82217b70cdfull, 0x25a45c05aad7408eull, 0x25a45c05aad7408eull}},
    {16000, 2, Scene::kToneInNoise, false, {0x5a677f2e8504f97full, 0x99d0bce23b6fae92ull, 0x99d0bce23b6fae92ull}},
    {8000, 3, Scene::kToneInNoise, false, {0x9c98bfc18f29994bull, 0x5be267a89eb9c1f8ull, 0x5be267a89eb9c1f8ull}},
    {16000, 2, Scene::kSilentStart, false, {0x7e8663f1aeb97c57ull, 0xc6e8b4dc457563edull, 0xc6e8b4dc457563edull}},
    {48000, 2, Scene::kSilentStart, false, {0x11de511aba89ded4ull, 0x11de511aba89ded4ull, 0x11de511aba89ded4ull}},
};

// Runs one fresh suppressor, set with rate and then level, over the scene built from seed 11 in
// blocks of rate / 100 samples, that is 10 ms. This gives 441 at 44100 Hz, and 220 at 22050 Hz,
// where the division drops the half sample. All of the output is hashed.
uint64_t MonoHash(const SuppressorCase& c) {
  CVXSpectralSuppressor s;
  s.SetRate(c.rate);
  s.SetLevel(c.level);
  vxtest::OutputHash hash;
  hash.Add(vxtest::StreamBlocks(s, MakeScene(c.scene, c.rate, 11), c.rate / 100));
  return hash.Value();
}

// Builds an interleaved stereo pair, left from seed 11 and right from seed 12, and runs one
// suppressor per channel over the same blocks. A block is 2 * (rate / 100) samples, 320 at 16000
// Hz. Three seconds of stereo at that rate is 96000 samples, exactly 300 blocks; the loop bound
// would leave out any trailing partial block.
uint64_t StereoHash(const SuppressorCase& c) {
  const std::vector<float> left = MakeScene(c.scene, c.rate, 11);
  const std::vector<float> right = MakeScene(c.scene, c.rate, 12);
  std::vector<float> in(2 * left.size());
  vxscene::PutChannel(left, 2, 0, in);
  vxscene::PutChannel(right, 2, 1, in);
  CVXSpectralSuppressor l;
  CVXSpectralSuppressor r;
  r.SetChannel(1, 2);
  l.SetChannel(0, 2);
  for (CVXSpectralSuppressor* s : {&l, &r}) {
    s->SetRate(c.rate);
    s->SetLevel(c.level);
  }
  const int block = 2 * (c.rate / 100);
  std::vector<float> out(static_cast<size_t>(block));
  vxtest::OutputHash hash;
  // Both suppressors write into the one out buffer before it is hashed, and r must report the same
  // count as l. Only the first written samples of out enter the hash.
  for (size_t at = 0; at + static_cast<size_t>(block) <= in.size(); at += static_cast<size_t>(block)) {
    const int written = l.Process(in.data() + at, block, out.data(), block);
    EXPECT_EQ(r.Process(in.data() + at, block, out.data(), block), written);
    hash.Add(out.data(), static_cast<size_t>(written));
  }
  return hash.Value();
}

// EXPECT is used rather than ASSERT, so every case runs and each mismatch prints its case and the
// hash it got.
TEST(SpectralSuppressorPin, OutputBitsAtEachRateLevelAndScene) {
  for (const SuppressorCase& c : kSuppressorCases) {
    const uint64_t got = c.stereo ? StereoHash(c) : MonoHash(c);
    EXPECT_EQ(got, c.pin.ForThisBuild()) << "rate " << c.rate << " level " << c.level << " scene "
                                         << static_cast<int>(c.scene) << (c.stereo ? " stereo" : "") << ": "
                                         << Hex(got);
  }
}

// Pins for one transform size, 2 to the power log2Size.
struct FftCase {
  int log2Size;
  vxtest::OutputPin complexPin;  // forward and inverse complex transforms
  vxtest::OutputPin realPin;     // forward and inverse real transforms
};

// Every size from 1 to 65536: the filter banks' 16 and 32, the 256 to 2048
// of the suppressor and beam former, the echo-delay measurement's larger ones.
const FftCase kFftCases[] = {
    {0, {0xe9a176d71b6a3e4full, 0xe9a176d71b6a3e4full, 0xe9a176d71b6a3e4full}, {0x2f7678699b6c2effull, 0x2f7678699b6c2effull, 0x2f7678699b6c2effull}},
    {1, {0xcf41827cbd5315a6ull, 0xcf41827cbd5315a6ull, 0xcf41827cbd5315a6ull}, {0x9dedca52cc9a3aa5ull, 0x9dedca52cc9a3aa5ull, 0x9dedca52cc9a3aa5ull}},
    {2, {0x5fe071a2987ce0ccull, 0x5fe071a2987ce0ccull, 0x5fe071a2987ce0ccull}, {0xd57b6292d658f300ull, 0xd57b6292d658f300ull, 0xd57b6292d658f300ull}},
    {3, {0x15f69b1cfeea9ea3ull, 0x15f69b1cfeea9ea3ull, 0x15f69b1cfeea9ea3ull}, {0xdbd938c48ab588a0ull, 0xdbd938c48ab588a0ull, 0xdbd938c48ab588a0ull}},
    {4, {0xf641a13f010989ebull, 0xf641a13f010989ebull, 0xf641a13f010989ebull}, {0xac3e7b55e039b946ull, 0xac3e7b55e039b946ull, 0xac3e7b55e039b946ull}},
    {5, {0x63283b71353a5f6aull, 0x63283b71353a5f6aull, 0x63283b71353a5f6aull}, {0x91e7b9482e187259ull, 0x91e7b9482e187259ull, 0x91e7b9482e187259ull}},
    {6, {0xd4a0ef571655cf75ull, 0xd4a0ef571655cf75ull, 0xd4a0ef571655cf75ull}, {0x17a2dba2edc6474dull, 0x17a2dba2edc6474dull, 0x17a2dba2edc6474dull}},
    {7, {0x6b451e0a1e239d90ull, 0x6b451e0a1e239d90ull, 0x6b451e0a1e239d90ull}, {0x77607abba658bd91ull, 0x77607abba658bd91ull, 0x77607abba658bd91ull}},
    {8, {0xb13f26c9107c1f11ull, 0xb13f26c9107c1f11ull, 0xb13f26c9107c1f11ull}, {0xb56418657b013f81ull, 0xb56418657b013f81ull, 0xb56418657b013f81ull}},
    {9, {0x575772e60191e9f8ull, 0x575772e60191e9f8ull, 0x575772e60191e9f8ull}, {0x9dab0db951ffa228ull, 0x9dab0db951ffa228ull, 0x9dab0db951ffa228ull}},
    {10, {0x4d2c3cd889ac4b4bull, 0x4d2c3cd889ac4b4bull, 0x4d2c3cd889ac4b4bull}, {0x73b5593db26a04b4ull, 0x73b5593db26a04b4ull, 0x73b5593db26a04b4ull}},
    {11, {0xf1931a782e867ee6ull, 0xf1931a782e867ee6ull, 0xf1931a782e867ee6ull}, {0x67acfe3772fc13f0ull, 0x67acfe3772fc13f0ull, 0x67acfe3772fc13f0ull}},
    {12, {0xf4d3c96b5fb79f88ull, 0xf4d3c96b5fb79f88ull, 0xf4d3c96b5fb79f88ull}, {0x68dd8ea8fff463a5ull, 0x68dd8ea8fff463a5ull, 0x68dd8ea8fff463a5ull}},
    {13, {0x29021f1a2276829bull, 0x29021f1a2276829bull, 0x29021f1a2276829bull}, {0x9b5377c1a6b9ab56ull, 0x9b5377c1a6b9ab56ull, 0x9b5377c1a6b9ab56ull}},
    {14, {0x3ecbf4eff8778169ull, 0x3ecbf4eff8778169ull, 0x3ecbf4eff8778169ull}, {0x985540f57d13aba3ull, 0x985540f57d13aba3ull, 0x985540f57d13aba3ull}},
    {15, {0x554312bc2148ec89ull, 0x554312bc2148ec89ull, 0x554312bc2148ec89ull}, {0x0f6cdd22ef615773ull, 0x0f6cdd22ef615773ull, 0x0f6cdd22ef615773ull}},
    {16, {0xe6571063a22c2e9cull, 0xe6571063a22c2e9cull, 0xe6571063a22c2e9cull}, {0xb969d6ee0cb387e9ull, 0xb969d6ee0cb387e9ull, 0xb969d6ee0cb387e9ull}},
};

// Hashes the re and im fields of every entry as 2 * size floats starting at x[0].re. This needs
// Complex to be two adjacent floats with no padding.
void AddComplex(vxtest::OutputHash& hash, const std::vector<Complex>& x) {
  hash.Add(&x[0].re, 2 * x.size());
}

// Runs a complex transform of n points of noise, whose real and imaginary parts are taken in turn
// from 2n noise values with seed 21. The two out-of-place calls, one per direction flag, and the
// in-place call each add their full output to the hash. The in-place call overwrites in, so it
// comes last.
uint64_t ComplexHash(int n) {
  CVXFft fft;
  EXPECT_TRUE(fft.Setup(1, n));
  const std::vector<float> noise = vxscene::Noise(2 * n, 1000.0, 21);
  std::vector<Complex> in(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    in[static_cast<size_t>(i)] = Complex{noise[static_cast<size_t>(2 * i)], noise[static_cast<size_t>(2 * i + 1)]};
  }
  std::vector<Complex> out(in.size());
  vxtest::OutputHash hash;
  fft.Transform(1, in.data(), out.data());
  AddComplex(hash, out);
  fft.Transform(0, in.data(), out.data());
  AddComplex(hash, out);
  // In place, as the filter banks call it.
  fft.Transform(1, in.data(), in.data());
  AddComplex(hash, in);
  return hash.Value();
}

// Runs a real transform of n noise samples from seed 22, and the forward spectrum of fft.Bins()
// entries is hashed. A fresh spectrum of noise from seed 23 is then run back to n samples, and
// those are hashed too.
uint64_t RealHash(int n) {
  CVXFft fft;
  EXPECT_TRUE(fft.Setup(2, n));
  const std::vector<float> x = vxscene::Noise(n, 1000.0, 22);
  std::vector<Complex> spectrum(static_cast<size_t>(fft.Bins()));
  fft.ForwardReal(x.data(), spectrum.data());
  vxtest::OutputHash hash;
  AddComplex(hash, spectrum);
  // A spectrum with imaginary parts at bins 0 and N/2, which enter unchanged.
  const std::vector<float> y = vxscene::Noise(2 * fft.Bins(), 1000.0, 23);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    spectrum[k] = Complex{y[2 * k], y[2 * k + 1]};
  }
  std::vector<float> back(static_cast<size_t>(n));
  fft.InverseReal(spectrum.data(), back.data());
  hash.Add(back);
  return hash.Value();
}

TEST(FftPin, OutputBitsAtEachSize) {
  for (const FftCase& c : kFftCases) {
    // log2Size 0 gives n = 1, and 16 gives 65536.
    const int n = 1 << c.log2Size;
    const uint64_t complexGot = ComplexHash(n);
    const uint64_t realGot = RealHash(n);
    EXPECT_EQ(complexGot, c.complexPin.ForThisBuild()) << "complex n " << n << ": " << Hex(complexGot);
    EXPECT_EQ(realGot, c.realPin.ForThisBuild()) << "real n " << n << ": " << Hex(realGot);
  }
}

}  // namespace

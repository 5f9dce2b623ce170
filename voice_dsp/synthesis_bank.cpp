#include "synthesis_bank.h"

#include <cmath>
#include <new>

CVXSynthesisBank::~CVXSynthesisBank() { Release(); }

void CVXSynthesisBank::Init(int bands_, int hop_, int halfLength_, CVXRingBuffer** rings) {
  Release();
  bands = bands_;
  hop = hop_;
  halfLength = halfLength_;
  bandRings = rings;
  Design();
}

void CVXSynthesisBank::Design() {
  frameIndex = 0;
  doubleBands = 2 * bands;
  length = 2 * halfLength;
  blocks = length / bands;
  fft.Setup(1, bands);

  modulation = vxbank::MakeModulation(bands, hop, 1.0f);
  postTwiddle = vxbank::AllocArray<Complex>(bands);
  ifftIn = vxbank::AllocArray<Complex>(bands);
  ifftOut = vxbank::AllocArray<Complex>(bands);
  twiddled = vxbank::AllocArray<Complex>(bands);
  protoRe = vxbank::AllocArray<float>(length);
  protoIm = vxbank::AllocArray<float>(length);
  float* p = vxbank::AllocArray<float>(length + 1);
  accumulator = new (std::nothrow) CVXCircularBuffer(blocks * bands);
  const bool complete = modulation != nullptr && postTwiddle != nullptr && ifftIn != nullptr && ifftOut != nullptr && twiddled != nullptr &&
             protoRe != nullptr && protoIm != nullptr && p != nullptr && accumulator != nullptr &&
             accumulator->Valid();
  if (!complete) {
    FreeRtMemory(p);
    Release();
    return;
  }

  // Twice as wide in frequency as the analysis prototype.
  vxbank::DesignPrototype(p, bands, halfLength, 2);
  // Per block: protoRe p, 0, -p, 0 and protoIm 0, p, 0, -p.
  vxbank::ModulatePrototype(p, bands, blocks, -1.0f, protoRe, protoIm);
  const float scale = static_cast<float>(hop * hop);
  for (int m = 0; m < bands; ++m) {
    const float theta = vxbank::QuarterBinAngle(m, bands);
    postTwiddle[m] = Complex{scale * std::cos(theta), scale * std::sin(theta)};
  }
  FreeRtMemory(p);
}

void CVXSynthesisBank::Synthesize(float* out, int* produced) {
  *produced = 0;
  if (!Built()) {
    return;
  }
  const int n = bandRings[0]->Count();
  const bool track = suppression != 0 && tracker.Enabled();
  for (int h = 0; h < n; ++h) {
    const Complex* phase = modulation[frameIndex];
    for (int k = 0; k < bands; ++k) {
      float v = 0.0f;
      bandRings[k]->Pop(v);
      if (track) {
        v = tracker.Apply(v, k);
      }
      ifftIn[k] = Complex{v * phase[k].re, v * phase[k].im};
    }
    frameIndex = frameIndex + 1 == hop ? 0 : frameIndex + 1;

    fft.Transform(0, ifftIn, ifftOut);
    for (int m = 0; m < bands; ++m) {
      const Complex a = ifftOut[m];
      const Complex t = postTwiddle[m];
      twiddled[m] = Complex{a.re * t.re - a.im * t.im, a.re * t.im + a.im * t.re};
    }

    // The real part feeds the even blocks, the imaginary part the odd ones.
    accumulator->SaveMark();
    const int pairs = length / doubleBands;
    int i = 0;
    for (int q = 0; q < pairs; ++q) {
      for (int m = 0; m < bands; ++m, ++i) {
        accumulator->Current() += protoRe[i] * twiddled[m].re;
        accumulator->Advance();
      }
      for (int m = 0; m < bands; ++m, ++i) {
        accumulator->Current() -= protoIm[i] * twiddled[m].im;
        accumulator->Advance();
      }
    }
    accumulator->RestoreMark();

    for (int d = 0; d < hop; ++d) {
      float& cell = accumulator->Current();
      out[d] = cell;
      cell = 0.0f;
      accumulator->Advance();
    }
    out += hop;
    *produced += hop;
  }
}

void CVXSynthesisBank::Release() {
  FreeRtMemory(protoRe);
  FreeRtMemory(protoIm);
  protoRe = nullptr;
  protoIm = nullptr;
  vxbank::FreeModulation(modulation, hop);
  modulation = nullptr;
  for (Complex** array : {&postTwiddle, &ifftIn, &ifftOut, &twiddled}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  delete accumulator;
  accumulator = nullptr;
  tracker.Release();
}

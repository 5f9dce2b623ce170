/*
 * Rebuilds full-band audio from the band rings, one hop of D samples for each value waiting in
 * band ring 0. Synthesize stages values from the rings, and SynthesizeHop optionally lets the
 * tracker weight them. It then modulates them by the current table row, transforms and twiddles
 * the result, and overlap-adds it with the prototype into the circular accumulator. Emit then
 * takes D finished samples from the accumulator. Without its memory the bank stays empty.
 */
#include "synthesis_bank.h"

#include <algorithm>
#include <cmath>
#include <new>

CVXSynthesisBank::~CVXSynthesisBank() { Release(); }

void CVXSynthesisBank::Init(int bands_, int hop_, int halfLength_, CVXRingBuffer** rings) {
  // Released before the new layout is stored, since FreeModulation needs the old hop to free its
  // rows.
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
  // Example: 32 bands and half length 128 give length 256, blocks 8 and an accumulator of 256
  // cells; 16 and 64 give 128 and again 8 blocks.
  blocks = length / bands;
  fft.Setup(1, bands);

  modulation = vxbank::MakeModulation(bands, hop, 1.0f);
  postTwiddle = vxbank::AllocArray<Complex>(bands);
  ifftIn = vxbank::AllocArray<Complex>(bands);
  ifftOut = vxbank::AllocArray<Complex>(bands);
  twiddled = vxbank::AllocArray<float>(2 * bands);
  bandValues = vxbank::AllocArray<float>(bands);
  stage = vxbank::AllocArray<float>(bands * vxbank::kStagedHops);
  protoRe = vxbank::AllocArray<float>(length);
  protoIm = vxbank::AllocArray<float>(length);
  // Working copy of the prototype, freed once protoRe and protoIm are built.
  float* p = vxbank::AllocArray<float>(length + 1);
  accumulator = new (std::nothrow) CVXCircularBuffer(blocks * bands);
  const bool complete = modulation != nullptr && postTwiddle != nullptr && ifftIn != nullptr && ifftOut != nullptr &&
                        twiddled != nullptr && bandValues != nullptr && stage != nullptr &&
             protoRe != nullptr && protoIm != nullptr && p != nullptr && accumulator != nullptr &&
             accumulator->Valid();
  // Release leaves the accumulator null, so Built() is false and Synthesize produces nothing.
  if (!complete) {
    FreeRtMemory(p);
    Release();
    return;
  }

  // Twice as wide in frequency as the analysis prototype.
  vxbank::DesignPrototype(p, bands, halfLength, 2);
  // Per block: protoRe p, 0, -p, 0 and protoIm 0, p, 0, -p.
  vxbank::ModulatePrototype(p, bands, blocks, -1.0f, protoRe, protoIm);
  // Each twiddle carries the gain D x D, for example 256 at hop 16.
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
  // Read once: only values already in ring 0 are synthesized, e.g. 5 values at hop 8 give 40
  // samples.
  const int n = bandRings[0]->Count();
  for (int done = 0; done < n;) {
    const int hops = std::min(n - done, vxbank::kStagedHops);
    Unstage(hops);
    for (int h = 0; h < hops; ++h) {
      for (int k = 0; k < bands; ++k) {
        bandValues[k] = stage[k * vxbank::kStagedHops + h];
      }
      SynthesizeHop(out);
      out += hop;
      *produced += hop;
    }
    done += hops;
  }
}

// The next `hops` values of every band ring, band by band; a band whose ring
// runs dry gets zeros, as a failed pop leaves its value 0.
void CVXSynthesisBank::Unstage(int hops) {
  for (int k = 0; k < bands; ++k) {
    bandRings[k]->PopPadded(stage + k * vxbank::kStagedHops, hops);
  }
}

void CVXSynthesisBank::SynthesizeHop(float* out) {
  if (suppression != 0 && tracker.Enabled()) {
    tracker.ApplyHop(bandValues, bands);
  }
  const Complex* phase = modulation[frameIndex];
  for (int k = 0; k < bands; ++k) {
    const float v = bandValues[k];
    ifftIn[k] = Complex{v * phase[k].re, v * phase[k].im};
  }
  // The modulation row cycles through D rows, e.g. 0 to 7 and back to 0 at hop 8.
  frameIndex = frameIndex + 1 == hop ? 0 : frameIndex + 1;

  fft.Transform(0, ifftIn, ifftOut);
  float* twiddledRe = twiddled;
  float* twiddledIm = twiddled + bands;
  for (int m = 0; m < bands; ++m) {
    const Complex a = ifftOut[m];
    const Complex t = postTwiddle[m];
    twiddledRe[m] = a.re * t.re - a.im * t.im;
    twiddledIm[m] = a.re * t.im + a.im * t.re;
  }

  // The real part feeds the even blocks, the imaginary part the odd ones;
  // the cells of a block run side by side.
  const int pairs = length / doubleBands;
  for (int q = 0; q < pairs; ++q) {
    const int even = q * doubleBands;
    const int odd = even + bands;
    AddBlock(accumulator->Span(even, bands), protoRe + even, twiddledRe);
    SubtractBlock(accumulator->Span(odd, bands), protoIm + odd, twiddledIm);
  }
  Emit(out);
}

void CVXSynthesisBank::AddBlock(const CVXCircularBuffer::Runs& cells, const float* p, const float* t) const {
  // A span may wrap past the accumulator's end: its first firstCount cells lie in first, the rest
  // in second.
  const int split = cells.firstCount;
  for (int m = 0; m < split; ++m) {
    cells.first[m] += p[m] * t[m];
  }
  for (int m = split; m < bands; ++m) {
    cells.second[m - split] += p[m] * t[m];
  }
}

void CVXSynthesisBank::SubtractBlock(const CVXCircularBuffer::Runs& cells, const float* p, const float* t) const {
  const int split = cells.firstCount;
  for (int m = 0; m < split; ++m) {
    cells.first[m] -= p[m] * t[m];
  }
  for (int m = split; m < bands; ++m) {
    cells.second[m - split] -= p[m] * t[m];
  }
}

// The D samples at the cursor leave the accumulator, which keeps zeros there.
void CVXSynthesisBank::Emit(float* out) {
  const CVXCircularBuffer::Runs cells = accumulator->Span(0, hop);
  const int split = cells.firstCount;
  for (int d = 0; d < split; ++d) {
    out[d] = cells.first[d];
    // These cells come round again once the cursor wraps, and must then start empty for the hops
    // added to them.
    cells.first[d] = 0.0f;
  }
  for (int d = split; d < hop; ++d) {
    out[d] = cells.second[d - split];
    cells.second[d - split] = 0.0f;
  }
  accumulator->Step(hop);
}

void CVXSynthesisBank::Release() {
  FreeRtMemory(protoRe);
  FreeRtMemory(protoIm);
  protoRe = nullptr;
  protoIm = nullptr;
  vxbank::FreeModulation(modulation, hop);
  modulation = nullptr;
  for (Complex** array : {&postTwiddle, &ifftIn, &ifftOut}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  for (float** array : {&twiddled, &bandValues, &stage}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
  // Each pointer is nulled after its release, so Built() reports the bank empty afterwards.
  delete accumulator;
  accumulator = nullptr;
  tracker.Release();
}

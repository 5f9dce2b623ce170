// Frame work of the phase beam former: from one windowed frame pair to one
// output frame. Estimates the inter-microphone transfer function H on
// frontal frames, forms the beam B and the blocking signal D, cancels what
// the adaptive weight W predicts from D and weights each bin by a gain from
// the noise estimates, the phase slope and the frame's speech decisions.
//
// A frame of digital silence must not leave a NaN in the carried state: each
// quotient whose divisor can be zero has a defined value there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "phase_beamformer.h"

namespace {

// Bins 1 to 127 are the ones categorised and listed; bins 0 and 128 are handled separately as the
// edges.
constexpr int kLastBin = CVXPhaseBeamformer::kBins - 1;
constexpr int kLastListedBin = kLastBin - 1;
constexpr int32_t kDivergenceRatio = 1000000;

Complex Add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
Complex Sub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex Conj(Complex a) { return {a.re, -a.im}; }
Complex MulConj(Complex a, Complex b) { return Mul(a, Conj(b)); }
Complex Scale(Complex a, float s) { return {a.re * s, a.im * s}; }
Complex Divide(Complex a, float s) { return {a.re / s, a.im / s}; }
float Abs(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }
float Arg(Complex a) { return std::atan2(a.im, a.re); }
bool IsZero(Complex a) { return a.re == 0.0f && a.im == 0.0f; }

float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
Complex Csgn(Complex v) { return {Sign(v.re), Sign(v.im)}; }

// A quotient that is NaN, infinite or beyond int32 becomes INT32_MIN, as the
// processor's truncating conversion gives it.
int32_t QuotientCategory(float magnitude, float noise) {
  // For example, 10 over 3 gives 3. A zero noise under a nonzero magnitude gives infinity, and so
  // INT32_MIN.
  const float q = std::floor(magnitude / noise);
  if (q >= -2147483648.0f && q < 2147483648.0f) {
    return static_cast<int32_t>(q);
  }
  return std::numeric_limits<int32_t>::min();
}

// Each bin becomes the mean of itself and its two neighbours; the edge bins lack a neighbour and
// are set to 0.
void SmoothOverBins(const float* mag, float* sm) {
  sm[0] = 0.0f;
  sm[kLastBin] = 0.0f;
  for (int k = 1; k <= kLastListedBin; ++k) {
    sm[k] = (mag[k - 1] + mag[k] + mag[k + 1]) / 3.0f;
  }
}

}  // namespace

// The order matters. H is updated from this frame's cross spectrum and categories, the beam is
// formed with the updated H, and the gains use noise tracked after the beam. One threshold serves
// every step.
void CVXPhaseBeamformer::ProcessFrame() {
  const float thr = BeamThreshold();
  AnalyseSpectra();
  TrackMicNoise();
  TrackCrossSpectrum();
  Categorise();
  UpdateTransferFunction(thr);
  FormBeam();
  DecideFrame(thr);
  TrackBeamNoise(thr);
  AdaptWeights(thr);
  ComputeGains(thr);
  ApplySpeechGains(thr);
  Synthesise();
}

void CVXPhaseBeamformer::AnalyseSpectra() {
  fft.ForwardReal(winL, XL);
  fft.ForwardReal(winR, XR);
  for (int k = 0; k < kBins; ++k) {
    magL[k] = Abs(XL[k]);
    magR[k] = Abs(XR[k]);
  }
  // magY holds the previous frame's beam magnitude; only the first frame, which has none, seeds it
  // with half of |XL + XR|, so smS smooths last frame's beam output.
  if (firstFrame != 0) {
    for (int k = 0; k < kBins; ++k) {
      magY[k] = Abs(Add(XL[k], XR[k])) * 0.5f;
    }
  }
  SmoothOverBins(magL, smL);
  SmoothOverBins(magR, smR);
  SmoothOverBins(magY, smS);
}

void CVXPhaseBeamformer::TrackMicNoise() {
  // The first frame seeds the levels and both minima with its own smoothed magnitudes and zeroes
  // the noise. The first windows (22 and 88 frames) are shorter than the later ones (88 and 264).
  if (firstFrame != 0) {
    for (int k = 0; k < kBins; ++k) {
      levL[k] = minOldL[k] = minCurL[k] = smL[k];
      levR[k] = minOldR[k] = minCurR[k] = smR[k];
      levS[k] = minOldS[k] = minCurS[k] = smS[k];
      noiseL[k] = noiseR[k] = noiseS[k] = 0.0f;
    }
    windowLR = 22;
    windowS = 88;
  }
  for (int k = 0; k < kBins; ++k) {
    levL[k] = 0.3f * smL[k] + 0.7f * levL[k];
    levR[k] = 0.3f * smR[k] + 0.7f * levR[k];
    levS[k] = 0.3f * smS[k] + 0.7f * levS[k];
  }
  // When a minimum window ends, the current minimum becomes the old one and restarts from the
  // present level, which lets the noise reference rise after a louder stretch.
  if (windowLR < 1) {
    for (int k = 0; k < kBins; ++k) {
      minOldL[k] = minCurL[k];
      minCurL[k] = levL[k];
      minOldR[k] = minCurR[k];
      minCurR[k] = levR[k];
    }
    windowLR = 88;
  }
  if (windowS < 1) {
    for (int k = 0; k < kBins; ++k) {
      minOldS[k] = minCurS[k];
      minCurS[k] = levS[k];
    }
    windowS = 264;
  }
  --windowLR;
  --windowS;
  for (int k = 0; k < kBins; ++k) {
    minOldL[k] = std::min(minOldL[k], levL[k]);
    minCurL[k] = std::min(minCurL[k], levL[k]);
    minOldR[k] = std::min(minOldR[k], levR[k]);
    minCurR[k] = std::min(minCurR[k], levR[k]);
    minOldS[k] = std::min(minOldS[k], levS[k]);
    minCurS[k] = std::min(minCurS[k], levS[k]);
    // Noise follows a bin only while its raw magnitude stays below four times the old minimum
    // level; noiseS follows magY, the previous beam magnitude.
    if (magL[k] < 4.0f * minOldL[k]) {
      noiseL[k] = 0.05f * magL[k] + 0.95f * noiseL[k];
    }
    if (magR[k] < 4.0f * minOldR[k]) {
      noiseR[k] = 0.05f * magR[k] + 0.95f * noiseR[k];
    }
    if (magY[k] < 4.0f * minOldS[k]) {
      noiseS[k] = 0.05f * magY[k] + 0.95f * noiseS[k];
    }
  }
}

void CVXPhaseBeamformer::TrackCrossSpectrum() {
  for (int k = 0; k < kBins; ++k) {
    const Complex p = MulConj(XL[k], XR[k]);
    Cxy[k] = firstFrame != 0 ? p : Add(Scale(p, 0.4f), Scale(Cxy[k], 0.6f));
  }
  // The first slope keeps its sign: a negative phase at DC always counts as
  // in the beam.
  slopeRaw[0] = std::atan2(Cxy[0].im, Cxy[0].re);
  slopeEq[0] = std::fabs(Arg(MulConj(Cxy[0], H[0])));
  for (int k = 1; k < kBins; ++k) {
    const float bin = static_cast<float>(k);
    // Dividing the phase by the bin index makes a pure delay give the same value in every bin
    // until the phase wraps. slopeEq measures the phase against H, so a source matching H gives
    // nearly zero.
    slopeRaw[k] = std::fabs(std::atan2(Cxy[k].im, Cxy[k].re) / bin);
    slopeEq[k] = std::fabs(Arg(MulConj(Cxy[k], H[k])) / bin);
  }
}

void CVXPhaseBeamformer::Categorise() {
  for (int32_t& n : binCounts) {
    n = 0;
  }
  for (int k = 1; k <= kLastListedBin; ++k) {
    // The category is the smaller of the two microphones' floored magnitude-to-noise ratios. Ratio
    // 0 stays unlisted, 1 to 3 get their own lists, and 4 or more, including INT32_MIN, go to list
    // 4. For example, 10/3 and 7/2 give 3 and 3, so category 3.
    const int32_t r = std::min(QuotientCategory(magL[k], noiseL[k]), QuotientCategory(magR[k], noiseR[k]));
    // Only a ratio above one million in both microphones marks divergence. This frame still
    // completes, and the next Process call bypasses.
    if (r > kDivergenceRatio) {
      diverged = 1;
    }
    if (r != 0) {
      const int32_t category = r >= 1 && r <= kCategories ? r : kCategories;
      binLists[category - 1][binCounts[category - 1]++] = k;
    }
  }
}

void CVXPhaseBeamformer::UpdateTransferFunction(float thr) {
  int frontCount = 0;
  bool consistent = true;
  auto levelTest = [&](int k) {
    const float ratio = magL[k] / magR[k];
    if (ratio < 0.1f || ratio > 10.0f) {
      consistent = false;
    }
  };
  // Only bins of categories 3 and 4 vote. In-beam bins above 15, and bin 128, count toward the
  // front. Any in-beam bin, bin 0 included, whose level ratio falls outside 0.1 to 10 blocks the
  // update.
  ForListed(3, false, [&](int k) {
    if (InBeam(k, thr)) {
      levelTest(k);
      if (k > 15) {
        ++frontCount;
      }
    }
  });
  if (InBeam(0, thr)) {
    levelTest(0);
  }
  if (InBeam(kLastBin, thr)) {
    ++frontCount;
    levelTest(kLastBin);
  }
  // A frame is strongly frontal with more than 40 frontal bins.
  strongFront = 2 * frontCount > 80 ? 1 : 0;
  if (strongFront == 0 || !consistent) {
    return;
  }
  // H moves 5% per frame toward XL/XR, only in category-4 and edge bins whose slope is below three
  // times the threshold.
  const float limit = 3.0f * thr;
  auto update = [&](int k) {
    if (slopeRaw[k] >= limit) {
      return;
    }
    // XL / XR as XL conj(XR) / |XR|^2; where that product is zero the
    // quotient says nothing about the direction and H keeps its value.
    const Complex p = MulConj(XL[k], XR[k]);
    const float power = XR[k].re * XR[k].re + XR[k].im * XR[k].im;
    if (IsZero(p) || power == 0.0f) {
      return;
    }
    H[k] = Add(Scale(H[k], 0.95f), Scale(Divide(p, power), 0.05f));
  };
  ForListed(4, true, update);
}

void CVXPhaseBeamformer::FormBeam() {
  for (int k = 0; k < kBins; ++k) {
    prevD[k] = D[k];
    // On the first frame prevB becomes XL, as if the previous beam had been XL.
    if (firstFrame != 0) {
      B[k] = XL[k];
    }
    prevB[k] = B[k];
    const Complex hxr = Mul(H[k], XR[k]);
    // B averages XL with H XR and D is their difference, so a source matching H cancels in D; Y
    // removes W D from the beam.
    B[k] = Scale(Add(XL[k], hxr), 0.5f);
    D[k] = Sub(XL[k], hxr);
    Y[k] = Sub(B[k], Mul(W[k], D[k]));
    magY[k] = Abs(Y[k]);
    // Yp applies this frame's W to the previous B and D, for the two-frame step in AdaptWeights.
    Yp[k] = Sub(prevB[k], Mul(W[k], prevD[k]));
    magB[k] = Abs(B[k]);
    magD[k] = Abs(D[k]);
    levY[k] = firstFrame != 0 ? magY[k] : 0.05f * magY[k] + 0.95f * levY[k];
  }
  // On the first frame both beam noises start at |B|, and the blocking noise is tripled in bins 1
  // to 14.
  if (firstFrame != 0) {
    for (int k = 0; k < kBins; ++k) {
      noiseB[k] = magB[k];
      noiseD[k] = magB[k];
    }
    for (int k = 1; k <= 14; ++k) {
      noiseD[k] = 3.0f * noiseD[k];
    }
  }
}

void CVXPhaseBeamformer::DecideFrame(float thr) {
  // Listed bins of categories 2 to 4 count twice and the edges once, in the denominator as below,
  // so rho and the cancel fraction stay in 0 to 1. For example, 30 listed bins with 20 in the
  // beam, plus bin 0 in the beam, give 41/62.
  const int den = 2 * (binCounts[1] + binCounts[2] + binCounts[3]) + 2;
  int num = 0;
  int cancelled = 0;
  ForListed(2, false, [&](int k) {
    num += InBeam(k, thr) ? 2 : 0;
    // A zero |B| makes this quotient NaN or infinite, which never counts as cancelled.
    cancelled += magY[k] / magB[k] < 0.5f ? 2 : 0;
  });
  for (int k : {0, kLastBin}) {
    num += InBeam(k, thr) ? 1 : 0;
    cancelled += magY[k] / magB[k] < 0.5f ? 1 : 0;
  }
  rho = static_cast<float>(num) / static_cast<float>(den);
  // Both trackers jump up at once to a higher frame value but fall slowly: presence by half the
  // gap per frame, the cancel fraction by a tenth.
  beamPresence = firstFrame != 0 ? rho : std::max(rho, 0.5f * rho + 0.5f * beamPresence);
  const float c = static_cast<float>(cancelled) / static_cast<float>(den);
  cancelFraction = firstFrame != 0 ? c : std::max(c, 0.1f * c + 0.9f * cancelFraction);
  // A frame mostly in the beam with a strong front leaves at least 24 frames in both minimum
  // windows, delaying the next restart.
  if (rho > 0.7f && strongFront != 0) {
    windowLR = std::max(windowLR, 24);
    windowS = std::max(windowS, 24);
  }
}

void CVXPhaseBeamformer::TrackBeamNoise(float thr) {
  for (int k = 0; k < kBins; ++k) {
    if (firstFrame != 0) {
      noiseY[k] = noiseS[k];
    }
    // Beam noise follows only out-of-beam bins that are below three times the old mixed minimum.
    if (magY[k] < 3.0f * minOldS[k] && OutOfBeam(k, thr)) {
      noiseY[k] = 0.05f * magY[k] + 0.95f * noiseY[k];
    }
  }
  auto update = [&](int k) {
    noiseB[k] = 0.9f * noiseB[k] + 0.1f * magB[k];
    noiseD[k] = 0.9f * noiseD[k] + 0.1f * magD[k];
  };
  // With the beam mostly present, B and D noise update only in category-4 and edge bins that look
  // like pure interference. Otherwise they update in categories 2 to 4 and the edges wherever the
  // slope is far outside the beam or D exceeds B.
  if (beamPresence >= 0.5f) {
    ForListed(4, true, [&](int k) {
      if (OutOfBeam(k, thr) && magD[k] > magB[k] && magY[k] <= magB[k]) {
        update(k);
      }
    });
  } else {
    const float limit = 2.0f * thr;
    ForListed(2, true, [&](int k) {
      if (slopeRaw[k] > limit || magD[k] > magB[k]) {
        update(k);
      }
    });
  }
}

void CVXPhaseBeamformer::AdaptWeights(float thr) {
  for (int k = 0; k < kBins; ++k) {
    // In a frontal frame, W adapts only in clearly out-of-beam bins that are loud and not
    // cancelled. Otherwise it adapts in any bin above beam noise that is out of the beam or
    // dominated by D.
    const bool adapt = rho >= 0.5f ? OutOfBeam(k, thr) && 4.0f * noiseY[k] < magY[k] && magB[k] < magD[k] &&
                                         magY[k] <= magB[k]
                                   : noiseY[k] < magY[k] && (OutOfBeam(k, thr) || magB[k] < magD[k]);
    // Without a reference noise or a beam level there is nothing to scale
    // the step by.
    if (!adapt || noiseD[k] == 0.0f || levY[k] == 0.0f) {
      continue;
    }
    const float ratio = noiseB[k] / noiseD[k];
    // The step grows with the squared ratio of beam noise to blocking noise; for example, noises 1
    // and 2 give mu = 0.0125.
    const float mu = 0.05f * (ratio * ratio);
    // The step is a sign-error update over this frame and the previous one, divided by the slow
    // beam level levY.
    const Complex step = Add(Mul(Conj(D[k]), Csgn(Y[k])), Mul(Conj(prevD[k]), Csgn(Yp[k])));
    W[k] = Add(W[k], Divide(Scale(step, mu), levY[k]));
  }
}

void CVXPhaseBeamformer::ComputeGains(float thr) {
  for (int k = 0; k < kBins; ++k) {
    // The gain is (level - noise) / level on the smoothed beam level: level 4 with noise 3 gives
    // 0.25, and noise above the level gives a negative value.
    levYs[k] = firstFrame != 0 ? magY[k] : 0.3f * magY[k] + 0.7f * levYs[k];
    // A zero level holds no noise to remove.
    G[k] = levYs[k] == 0.0f ? 1.0f : std::min((levYs[k] - noiseY[k]) / levYs[k], 1.0f);
    // The first frame seeds gSmooth before the 0.2 floor, so that seed can be negative.
    if (firstFrame != 0) {
      gSmooth[k] = G[k];
    }
    G[k] = std::max(G[k], 0.2f);
  }
  // With little cancellation and the beam present, listed bins that kept most of |B| get full gain
  // back.
  if (cancelFraction < 0.15f && beamPresence > 0.5f) {
    ForListed(2, true, [&](int k) {
      if (G[k] > 0.5f && magY[k] / magB[k] > 0.8f) {
        G[k] = 1.0f;
      }
    });
  }
  if (cancelFraction > 0.15f) {
    for (int k = 0; k < kBins; ++k) {
      // With heavy cancellation, every bin where Y lost more than half of B drops to the 0.2
      // floor.
      if (0.5 * static_cast<double>(magB[k]) > static_cast<double>(magY[k])) {
        G[k] = 0.2f;
      }
    }
  }

  int nS = 0;
  int nB = 0;
  auto speech = [&](int k) { return magY[k] > 2.0f * noiseY[k] && magY[k] / magB[k] > 0.8f; };
  // Speech bins are above twice the beam noise and mostly uncancelled; inner bins count twice and
  // the edges once, as in DecideFrame.
  for (int k = 1; k <= kLastListedBin; ++k) {
    if (speech(k)) {
      ++nS;
      nB += InBeam(k, thr) ? 1 : 0;
    }
  }
  nS *= 2;
  nB *= 2;
  for (int k : {0, kLastBin}) {
    if (speech(k)) {
      ++nS;
      nB += InBeam(k, thr) ? 1 : 0;
    }
  }
  const float bins = static_cast<float>(nB);
  speechBins = firstFrame != 0 ? bins : 0.1f * bins + 0.9f * speechBins;
  // Only the in-beam count is smoothed, against this frame's speech count; max(nS, 1) keeps a
  // frame without speech from dividing by zero.
  const float s = speechBins / static_cast<float>(std::max(nS, 1));
  speechFraction = firstFrame != 0 ? s : 0.05f * s + 0.95f * speechFraction;
}

void CVXPhaseBeamformer::ApplySpeechGains(float thr) {
  // With speech present, bins from 16 up that are loud and whose phase disagrees with H drop to a
  // quarter. Bins near the beam direction and above noise are then set back to 1.
  if (beamPresence >= 0.5f || speechFraction >= 0.4f || speechBins >= 90.0f) {
    const float twice = 2.0f * thr;
    for (int k = 16; k < kBins; ++k) {
      const float q = magY[k] * gSmooth[k];
      if ((slopeEq[k] > twice && q > 4.0f * noiseY[k]) || (slopeEq[k] > thr && q > 8.0f * noiseY[k])) {
        G[k] = 0.25f * G[k];
      }
    }
    const float limit = 1.5f * thr;
    for (int k = 0; k < kBins; ++k) {
      if (slopeRaw[k] < limit && magY[k] * gSmooth[k] > 3.0f * noiseY[k]) {
        G[k] = 1.0f;
      }
    }
  } else {
    // Without speech, bins above a fifth of the noise get noise over level, floored at 0.2;
    // out-of-beam bins instead get noise over magnitude, with no floor.
    for (int k = 0; k < kBins; ++k) {
      if (!(magY[k] * gSmooth[k] > 0.2f * noiseY[k])) {
        continue;
      }
      // A zero noise estimate gives a zero ratio, whatever the level.
      const float noise = 0.2f * noiseY[k];
      G[k] = noise == 0.0f ? 0.2f : std::max(noise / levYs[k], 0.2f);
      if (OutOfBeam(k, thr)) {
        G[k] = noise == 0.0f ? 0.0f : noise / magY[k];
      }
    }
  }
  for (float& g : G) {
    if (g > 0.9f) {
      g = 1.0f;
    }
  }
}

void CVXPhaseBeamformer::Synthesise() {
  float sumD = 0.0f;
  float sumB = 0.0f;
  for (int k = 0; k < kBins; ++k) {
    sumD += magD[k];
    sumB += magB[k];
  }
  // rD compares blocking energy with beam energy. Above 0.5 the gains move 2% per frame, otherwise
  // 30%. A zero beam sum gives NaN, and so the fast branch, only when D is zero too.
  const float rD = sumD / sumB;
  for (int k = 0; k < kBins; ++k) {
    gSmooth[k] = rD > 0.5f ? 0.02f * G[k] + 0.98f * gSmooth[k] : 0.3f * G[k] + 0.7f * gSmooth[k];
    // The output magnitude never exceeds |B|, and its phase is that of Y.
    Mag[k] = std::min(magY[k] * gSmooth[k], magB[k]);
    // The phase of a zero bin is undefined; the bin stays silent.
    Z[k] = magY[k] == 0.0f ? Complex{0.0f, 0.0f} : Divide(Scale(Y[k], Mag[k]), magY[k]);
  }
  // InverseReal already scales by 1/256; z is windowed again in OverlapAdd.
  fft.InverseReal(Z, z);
}

// The scalar rules of the spectral suppressor's per-frame estimator (IMCRA
// noise estimate, OM-LSA gain); the frame itself runs in
// CVXSpectralSuppressor::EstimateNoiseAndGain.
#pragma once

namespace vxnoise {

// Likelihood of speech from an averaged a priori SNR in dB: 0.005 up to
// -10 dB, 1 from -5 dB, linear in between.
float Likelihood(float snrDb);

// 10 log10(x), or -100 for x <= 0.
float ToDb(float x);

// Speech presence probability for an a priori absence probability q < 1.
float PresenceGivenAbsence(float q, float xi, float v);

// Speech presence probability of the gain: none once q reaches 0.9.
float SpeechPresence(float q, float xi, float v);

// Spectral gain under speech presence: xi / (1 + xi) x exp(E1(v) / 2), with
// the exponential integral from a nine-term series up to v = 4.
float GainUnderPresence(float xi, float v);

// GainUnderPresence in two steps, so that the series of several bins can run
// side by side: the series at each of kSeriesBlock values of v, then the gain
// from one of them.
constexpr int kSeriesBlock = 8;
void ExpIntegralSeries(const float* v, double* series);
float GainFromSeries(float xi, float v, double series);

}  // namespace vxnoise

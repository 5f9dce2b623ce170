#include "echo_band_filter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPrimeLength = 205;
// Samples of one pass over the rings.
constexpr int kRunLength = 64;
// 0.0045 one float step above its nearest float.
constexpr float kStepConstant = 0.0045000003f;

constexpr float kFast = 0.9f;
constexpr float kSlow = 0.99f;
constexpr float kLong = 0.999f;
constexpr float kFastWeight = 1.0f - kFast;
constexpr float kSlowWeight = 1.0f - kSlow;
constexpr float kLongWeight = 1.0f - kLong;

constexpr float kMinErrLevel = 10.0f;
// A reference band that stays silent while other bands keep the far end
// active would let its levels decay to 0; the step scale and the residual
// ratio divide by them.
constexpr float kMinRefLevel = 1.0f;
constexpr float kMinGain = 0.2f;

constexpr int kQuietWindow = 1000;
constexpr int kActiveWindow = 400;
constexpr int kRatioRestart = 200;

float Sign(float v) {
  if (v > 0.0f) {
    return 1.0f;
  }
  return v < 0.0f ? -1.0f : 0.0f;
}

}  // namespace

int CVXEchoBandFilter::TapsFor(int band1, int bands) {
  static constexpr int kNarrowTaps[] = {200, 160, 80, 40};
  static constexpr int kWideTaps[] = {100, 80, 40, 20};
  // Bands pair up from both edges of the layout: 1 with M, 2 with M-1, ...
  const int fromEdge = band1 <= bands / 2 ? band1 : bands + 1 - band1;
  const int group = (fromEdge - 1) / (bands / 8);
  return bands == 16 ? kNarrowTaps[group] : kWideTaps[group];
}

CVXEchoBandFilter::CVXEchoBandFilter(int band1, int bands, const EchoBandRings& bandRings)
    : taps(TapsFor(band1, bands)), band(band1), rings(bandRings) {
  step = 2.0f * (kStepConstant / static_cast<float>(taps));
  coefficients.Assign(taps, nullptr);
  update.Assign(taps, nullptr);
  refDelayLine.InitDelayLine(taps);
}

CVXEchoBandFilter::~CVXEchoBandFilter() = default;

template <typename F>
void CVXEchoBandFilter::ForEachTap(F f) const {
  // The delay-line cursor sits one below the newest sample; reading upwards
  // from there, wrapping once, gives the newest first and the oldest last.
  const float* line = refDelayLine.base;
  const int below = static_cast<int>(refDelayLine.cursor - line);
  const int newest = below == taps - 1 ? 0 : below + 1;
  const int firstRun = taps - newest;
  for (int i = 0; i < firstRun; ++i) {
    f(i, line[newest + i]);
  }
  for (int i = firstRun; i < taps; ++i) {
    f(i, line[i - firstRun]);
  }
}

void CVXEchoBandFilter::Process() {
  if (priming != 0 && (Prime() == 0 || !Filter())) {
    return;
  }
  while (FilterRun()) {
  }
}

bool CVXEchoBandFilter::FilterRun() {
  // A run takes its samples from each ring and gives its results to each
  // with one count change, as a sample at a time would have left them.
  float dRun[kRunLength];
  float xRun[kRunLength];
  int16_t activeRun[kRunLength];
  float errorRun[kRunLength];
  int16_t talkRun[kRunLength];
  float targetRun[kRunLength];
  const int waiting = std::min(rings.mic->Count(), rings.ref->Count());
  if (waiting == 0) {
    // A microphone sample whose reference has not come is taken and lost.
    rings.mic->Pop(d);
    return false;
  }
  // The sample that meets a full error ring is the last one taken.
  const int errorRoom = rings.error->capacity - rings.error->Count();
  const int n = std::min({waiting, kRunLength, errorRoom + 1});
  rings.mic->PopSome(dRun, n);
  rings.ref->PopSome(xRun, n);
  const int flags = rings.activity->PopSome(activeRun, n);
  // While the coefficients hold from one sample to the next, the next
  // sample's sum runs beside this one's, each in its own order.
  int pairedAt = -1;
  float pairedY = 0.0f;
  for (int j = 0; j < n; ++j) {
    d = dRun[j];
    x = xRun[j];
    refDelayLine.DelayWrite(x);
    if (j < flags) {
      farActive = activeRun[j];
    }
    const bool leaked = Leak();
    float y;
    if (j == pairedAt && !leaked) {
      y = pairedY;
    } else if (j + 1 < n && !AdaptsCoefficients()) {
      y = ConvolvePair(xRun[j + 1], &pairedY);
      pairedAt = j + 1;
    } else {
      y = Convolve();
    }
    Cancel(y);
    errorRun[j] = e;
    Emit(&talkRun[j], &targetRun[j]);
  }
  rings.talkFlag->PushSome(talkRun, n);
  rings.target->PushSome(targetRun, n);
  return rings.error->PushSome(errorRun, n) == n;
}

int CVXEchoBandFilter::Prime() {
  int n = rings.mic->Count();
  if (primeCount + n > kPrimeLength) {
    n = kPrimeLength - primeCount;
  }
  for (int k = 0; k < n; ++k) {
    if (rings.mic->Pop(d)) {
      primeMicSum += std::fabs(d);
    }
    if (rings.ref->Pop(x)) {
      refDelayLine.DelayWrite(x);
      primeRefSum += std::fabs(x);
    }
    rings.activity->Pop(farActive);
    // The microphone band passes unchanged, with no double talk and target 0.
    if (primeCount + k < kPrimeLength - 1) {
      rings.error->Push(d);
      rings.talkFlag->Push(0);
      rings.target->Push(0.0f);
    }
  }
  primeCount += n;
  if (primeCount != kPrimeLength) {
    return 0;
  }
  errLevel = primeMicSum / static_cast<float>(kPrimeLength);
  if (errLevel < kMinErrLevel) {
    errLevel = kMinErrLevel;
  }
  micLevel = errLevel;
  noise = errLevel;
  residualFloor = errLevel;
  micSlow = errLevel;
  micLong = errLevel;
  errSlow = errLevel;
  refLong = primeRefSum / static_cast<float>(kPrimeLength);
  if (refLong == 0.0f) {
    refLong = errLevel;
  }
  if (refLong < kMinRefLevel) {
    refLong = kMinRefLevel;
  }
  refLevel = refLong;
  priming = 0;
  return 1;
}

bool CVXEchoBandFilter::Filter() {
  Leak();
  Cancel(Convolve());
  int16_t talk = 0;
  float target = 0.0f;
  Emit(&talk, &target);
  rings.talkFlag->Push(talk);
  rings.target->Push(target);
  return rings.error->Push(e);
}

bool CVXEchoBandFilter::Leak() {
  // Leak while the filter makes the error worse than the microphone.
  if (farActive == 0 || !(errSlow > 1.2f * micSlow)) {
    return false;
  }
  float* h = coefficients.base;
  for (int i = 0; i < taps; ++i) {
    h[i] = h[i] * 0.97f;
  }
  return true;
}

void CVXEchoBandFilter::Cancel(float y) {
  e = d - y;
  if (errLevel < kMinErrLevel) {
    errLevel = kMinErrLevel;
  }
  const float levelRatio = micLong / refLong;
  stepScale = levelRatio * levelRatio / errLevel;
  Adapt();
  TrackLevels();
  TrackFloors();
}

float CVXEchoBandFilter::Convolve() {
  const float* h = coefficients.base;
  float y = 0.0f;
  ForEachTap([&](int i, float xi) { y += h[i] * xi; });
  return y;
}

float CVXEchoBandFilter::ConvolvePair(float next, float* nextY) const {
  // The next sample's sum starts with its newest sample; each sample of the
  // line then meets the following tap.
  const float* h = coefficients.base;
  float y = 0.0f;
  float y1 = 0.0f;
  y1 += h[0] * next;
  const int last = taps - 1;
  ForEachTap([&](int i, float xi) {
    y += h[i] * xi;
    if (i < last) {
      y1 += h[i + 1] * xi;
    }
  });
  *nextY = y1;
  return y;
}

bool CVXEchoBandFilter::AdaptsCoefficients() const { return farActive != 0 && alternate != 0; }

void CVXEchoBandFilter::Adapt() {
  float* u = update.base;
  if (farActive == 0) {
    // Coefficients hold; a pending half update is forgotten.
    if (updateCleared == 0) {
      for (int i = 0; i < taps; ++i) {
        u[i] = 0.0f;
      }
      updateCleared = 1;
    }
    return;
  }
  updateCleared = 0;
  const float s = Sign(e) * stepScale;
  if (alternate == 0) {
    ForEachTap([&](int i, float xi) { u[i] = s * xi; });
  } else {
    // Every second adapting sample applies the sum of two sign-error terms.
    float* h = coefficients.base;
    const float mu = step;
    ForEachTap([&](int i, float xi) {
      u[i] = s * xi + u[i];
      h[i] = u[i] * mu + h[i];
    });
  }
  alternate ^= 1;
}

void CVXEchoBandFilter::TrackLevels() {
  const float absE = std::fabs(e);
  const float absD = std::fabs(d);
  const float absX = std::fabs(x);
  errLevel = kFast * errLevel + kFastWeight * absE;
  errSlow = kSlow * errSlow + kSlowWeight * absE;
  micSlow = kSlow * micSlow + kSlowWeight * absD;
  micLevel = kFast * micLevel + kFastWeight * absD;
  refLevel = kFast * refLevel + kFastWeight * absX;
  if (farActive != 0) {
    refLong = kLong * refLong + kLongWeight * absX;
    micLong = kLong * micLong + kLongWeight * absD;
  }
  if (refLevel < kMinRefLevel) {
    refLevel = kMinRefLevel;
  }
  if (refLong < kMinRefLevel) {
    refLong = kMinRefLevel;
  }
  if (firstLevels != 0) {
    quietMinOlder = errLevel;
    quietMinCurrent = errLevel;
    activeMinOlder = errLevel;
    activeMinCurrent = errLevel;
    firstLevels = 0;
  }
}

void CVXEchoBandFilter::TrackFloors() {
  const float r = errLevel / micLevel;
  float a;
  if (farActive == 0) {
    // Noise floor from the error while nothing is being cancelled.
    if (r > 0.9f) {
      if (--quietWindow == 0) {
        quietWindow = kQuietWindow;
        quietMinOlder = quietMinCurrent;
        quietMinCurrent = errLevel;
      } else {
        quietMinOlder = std::fmin(quietMinOlder, errLevel);
        quietMinCurrent = std::fmin(quietMinCurrent, errLevel);
      }
      if (4.0f * quietMinOlder > errLevel) {
        noise = errLevel > noise ? 0.995f * noise + 0.005f * errLevel : 0.01f * errLevel + 0.99f * noise;
      }
    }
    a = errLevel - noise;
  } else if (r < 0.6f) {
    // Residual echo while the filter cancels: a floor and a share of the reference.
    if (--activeWindow == 0) {
      activeWindow = kActiveWindow;
      activeMinOlder = activeMinCurrent;
      activeMinCurrent = errLevel;
    } else {
      activeMinOlder = std::fmin(activeMinOlder, errLevel);
      activeMinCurrent = std::fmin(activeMinCurrent, errLevel);
    }
    if (4.0f * activeMinOlder > errLevel) {
      residualFloor = 0.005f * errLevel + 0.995f * residualFloor;
    }
    ratio = 0.95f * ratio + 0.05f * (errLevel - residualFloor) / refLevel;
    if (activeWindow == kRatioRestart) {
      ratioMinOlder = ratioMinCurrent;
      ratioMinCurrent = ratio;
    } else {
      ratioMinOlder = std::fmin(ratioMinOlder, ratio);
      ratioMinCurrent = std::fmin(ratioMinCurrent, ratio);
    }
    if (6.0f * ratioMinOlder > ratio) {
      ratioFloor = 0.01f * ratio + 0.99f * ratioFloor;
    }
    a = (errLevel - residualFloor) - refLevel * ratioFloor;
  } else {
    a = errLevel - noise;
  }
  float g = a / errLevel;
  // Written so that a NaN gain also takes the floor.
  if (!(g >= kMinGain)) {
    g = kMinGain;
  }
  gainSmooth = 0.1f * g + 0.9f * gainSmooth;
  if (residualScaling != 0) {
    e = gainSmooth * e;
  }
}

void CVXEchoBandFilter::Emit(int16_t* talk, float* target) const {
  const bool quiet = gainSmooth * errLevel / micLevel < 0.4f || 2.0f * noise > errLevel;
  *talk = quiet ? 0 : 1;
  float share = noise / errLevel;
  if (share > 1.0f) {
    share = 1.0f;
  }
  *target = share * share * share * share;
}

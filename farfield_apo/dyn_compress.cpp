/*
 * Compresses loud signals with one gain shared by all channels. Each frame, every channel's RMS
 * window advances, the loudest channel's level in dB picks a region of the soft-knee curve, and a
 * one-pole smoother moves the gain towards that region's target. The windows and coefficients
 * follow the stream only after LoadBlock, since SetRmsWindow, SetAttack and SetRelease read the
 * rate and channel count it stores. UpdateCurve then derives the knee edges from threshold, knee
 * width and slope.
 */
#include "dyn_compress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rt_platform.h"

namespace {

VX_RT_CONST const ParamDesc kCompressEntries[] = {
    {L"Threshold", -100.0f, 23.0f, -30.0f, -30.0f, 10.0f},
    {L"SoftKnee", 0.0f, 24.0f, 10.0f, 10.0f, 10.0f},
    {L"Ratio", 1.0f, 100.0f, 5.0f, 5.0f, 10.0f},
    {L"Attack", 0.0f, 10000.0f, 10.0f, 10.0f, 100.0f},
    {L"Release", 0.0f, 10000.0f, 50.0f, 50.0f, 10.0f},
    {L"RMS", 1.0f, 200.0f, 50.0f, 50.0f, 1.0f},
};

void FreeRing(RmsRing& ring) {
  vxrt::RtHeapFree(ring.buf);
  ring = RmsRing{};
}

// Sums the whole window from scratch; GetRmsLevel uses it to drop whatever has built up in the
// running sum.
VX_RT_CODE float WindowSum(const RmsRing& ring) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < ring.len; ++i) sum += ring.buf[i];
  return sum;
}

}  // namespace

VX_RT_CONST const ParamTable kCompressParams = {kCompressEntries, sizeof kCompressEntries / sizeof kCompressEntries[0]};

CDynCompress::CDynCompress() : CDynCompress(kCompressParams) {}

// Derived blocks pass their own parameter table; until LoadBlock runs, the window and coefficients
// set here use the default 48000 Hz rate.
CDynCompress::CDynCompress(const ParamTable& params) : CProcessBlock(params) {
  SetAttack(1.0f);
  SetRelease(250.0f);
  SetRmsWindow(100.0f);
  UpdateCurve();
}

CDynCompress::~CDynCompress() {
  for (RmsRing& ring : m_rmsRings) FreeRing(ring);
}

long CDynCompress::LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                            uint32_t channels) {
  return LoadBlock(source, rootPath, L"Compress", framesPerSecond, channels);
}

long CDynCompress::LoadBlock(const CParamSource& source, const wchar_t* rootPath, const wchar_t* subkey,
                             float framesPerSecond, uint32_t channels) {
  m_channels = std::min(channels, kMaxChannels);
  m_rate = WholeRate(framesPerSecond);
  m_stepRate = m_rate / m_step;
  std::unique_ptr<CParamKey> key;
  // If the key cannot be opened, the rate and channel count are already updated, but parameters,
  // windows and coefficients keep their earlier values.
  const long rc = OpenBlockKey(source, rootPath, subkey, &key);
  if (rc != paramstatus::kOk) return rc;
  LoadParameters(*key);
  ReadDisabled(*key);
  return paramstatus::kOk;
}

// Order matters: slope and knee must be set before UpdateCurve reads them. The setters are
// virtual, so the boost's SetRatio turns the same Ratio into a positive slope.
void CDynCompress::LoadParameters(const CParamKey& key) {
  SetThreshold(Param(key, L"Threshold"));
  SetRatio(Param(key, L"Ratio"));
  SetSoftKnee(Param(key, L"SoftKnee"));
  SetAttack(Param(key, L"Attack"));
  SetRelease(Param(key, L"Release"));
  SetRmsWindow(Param(key, L"RMS"));
  UpdateCurve();
}

void CDynCompress::SetRmsWindow(float ms) {
  // The rate is divided by 1000 in integers first: 48000 Hz and 50 ms give 48 × 50 = 2400 squares,
  // and 44100 Hz gives 44 × 50 = 2200.
  const float samples = static_cast<float>(m_rate / 1000) * ms;
  const uint32_t n = samples >= 1.0f ? static_cast<uint32_t>(samples) : 0;
  for (uint32_t ch = 0; ch < m_channels; ++ch) {
    RmsRing& ring = m_rmsRings[ch];
    FreeRing(ring);
    // No window of zero length: such a channel is measured by |x|.
    if (n == 0) continue;
    void* block = nullptr;
    if (!vxrt::RtHeapAllocate(sizeof(float) * n, &block)) continue;
    ring.buf = static_cast<float*>(block);
    std::memset(ring.buf, 0, sizeof(float) * n);
    ring.len = n;
  }
}

// With threshold -30, knee 10 and ratio 5 (slope -0.8), the knee runs from -40 to -20 dB and the
// knee coefficient is -0.8 / 40 = -0.02; gains restart at unity.
void CDynCompress::UpdateCurve() {
  m_activeSlope = m_slope;
  m_kneeLow = m_thresholdDb - m_kneeDb;
  m_kneeHigh = m_thresholdDb + m_kneeDb;
  // A knee of no width is a hard knee: no knee curve at all.
  m_kneeCoef = m_kneeDb > 0.0f ? (1.0f / (m_kneeDb * 4.0f)) * m_slope : 0.0f;
  for (float& gain : m_gains) gain = 1.0f;
}

VX_RT_CODE float CDynCompress::GetRmsLevel(const float* frame, uint32_t channel) {
  RmsRing& ring = m_rmsRings[channel];
  float a = 0.0f;
  for (uint32_t i = 0; i < m_step; ++i) {
    const float x = frame[i * m_channels + channel];
    // A non-finite sample is not measured, so it cannot poison the window.
    const float square = std::isfinite(x * x) ? x * x : 0.0f;
    if (ring.buf) {
      // The position moves first, so the slot being overwritten holds the oldest square, which is
      // subtracted before the new one is added.
      ring.pos = ring.pos + 1 == ring.len ? 0 : ring.pos + 1;
      ring.sum -= ring.buf[ring.pos];
      ring.buf[ring.pos] = square;
      ring.sum += square;
      ring.sum = std::max(ring.sum, 0.0f);
      // A running sum keeps what a loud burst left in it, even an overflow,
      // long after the burst has left the window: once a turn it starts afresh.
      if (ring.pos == 0) ring.sum = WindowSum(ring);
      // Unfilled slots hold zeros and the sum is always divided by the full length: a constant 0.1
      // gives a mean square of 0.01, a = 0.1, and a level of -20 dB.
      a = std::sqrt(ring.sum / static_cast<float>(ring.len));
    } else {
      a = std::sqrt(square);
    }
  }
  return 20.0f * std::log(a) / std::log(10.0f);
}

// One-pole smoothing of the single gain in m_gains[0]: c = 1 jumps straight to the target, c = 0
// keeps the old gain, and every channel gets the same gain.
VX_RT_CODE void CDynCompress::ApplyGain(const float* in, float* out, float gainDb, float c) {
  const float g = std::pow(10.0f, gainDb / 20.0f);
  const float d = g * c + (1.0f - c) * m_gains[0];
  // A gain that cannot be computed keeps the one in force.
  const float gain = std::isfinite(d) ? d : m_gains[0];
  for (uint32_t ch = 0; ch < m_channels; ++ch) out[ch] = gain * in[ch];
  m_gains[0] = gain;
}

VX_RT_CODE void CDynCompress::PassFrame(const float* in, float* out) {
  for (uint32_t ch = 0; ch < m_channels; ++ch) out[ch] = in[ch];
  m_gains[0] = 1.0f;
}

VX_RT_CODE void CDynCompress::ProcessFrame(const float* in, float* out) {
  float level = -INFINITY;
  for (uint32_t ch = 0; ch < m_channels; ++ch) level = std::max(level, GetRmsLevel(in, ch));
  if (level > m_kneeHigh) {
    ApplyGain(in, out, (level - m_thresholdDb) * m_activeSlope, m_attackCoef);
  } else if (level < m_kneeLow) {
    PassFrame(in, out);
  } else {
    // The quadratic knee meets the straight line at the upper edge: with the values above, -20 dB
    // gives 20/40 × -0.8 × 20 = -8 dB, the same as (-20 + 30) × -0.8, and -30 dB gives -2 dB.
    const float gainDb =
        m_kneeDb > 0.0f ? ((level - m_kneeLow) / (m_kneeDb * 4.0f)) * m_slope * (level - m_kneeLow) : 0.0f;
    ApplyGain(in, out, gainDb, m_releaseCoef);
  }
}

VX_RT_CODE void CDynCompress::Process(const float* in, float* out, uint32_t frames) {
  if (!m_fEnabled) {
    CopyThrough(in, out, frames);
    return;
  }
  const uint32_t stride = m_step * m_channels;
  for (uint32_t f = 0; f < frames; f += m_step, in += stride, out += stride) ProcessFrame(in, out);
}

VX_RT_CODE void CDynCompress::Reset() {
  for (uint32_t ch = 0; ch < m_channels; ++ch) {
    RmsRing& ring = m_rmsRings[ch];
    m_gains[ch] = 1.0f;
    if (ring.buf) std::memset(ring.buf, 0, sizeof(float) * ring.len);
    ring.sum = 0.0f;
  }
}

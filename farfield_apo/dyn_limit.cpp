/*
 * Limits peaks by scanning each block of up to m_blockFrames frames three times. The first pass
 * takes the largest finite magnitude per frame. The second smooths a gain towards threshold /
 * peak, with attack while over the threshold and release back towards 1 otherwise. The third
 * scales every channel by that frame's gain. m_peaks first holds the peaks and is then overwritten
 * with the gains, so the passes must run in this order.
 */
#include "dyn_limit.h"

#include <algorithm>
#include <cmath>

#include "rt_platform.h"

namespace {

VX_RT_CONST const ParamDesc kLimitEntries[] = {
    {L"Threshold", -100.0f, 23.0f, -30.0f, -30.0f, 10.0f},
    {L"Attack", 0.0f, 10000.0f, 10.0f, 10.0f, 100.0f},
    {L"Release", 0.0f, 10000.0f, 50.0f, 50.0f, 10.0f},
};

}  // namespace

VX_RT_CONST const ParamTable kLimitParams = {kLimitEntries, sizeof kLimitEntries / sizeof kLimitEntries[0]};

CDynLimit::CDynLimit() : CProcessBlock(kLimitParams), m_threshold(std::pow(10.0f, -0.615f)) {
  SetAttack(0.0405f);
  SetRelease(41.8f);
}

CDynLimit::~CDynLimit() { vxrt::RtHeapFree(m_peaks); }

long CDynLimit::LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                         uint32_t channels) {
  m_channels = channels;
  m_rate = WholeRate(framesPerSecond);
  // Disabled first, so an early return on a failed allocation or an unopened key leaves Process
  // copying through.
  m_fEnabled = 0;
  vxrt::RtHeapFree(m_peaks);
  m_peaks = nullptr;
  // Room for one whole block at any rate.
  const uint32_t frames = std::max(m_rate / 100, m_blockFrames);
  void* block = nullptr;
  if (!vxrt::RtHeapAllocate(sizeof(float) * frames, &block)) return paramstatus::kNoMemory;
  m_peaks = static_cast<float*>(block);
  std::unique_ptr<CParamKey> key;
  const long rc = OpenBlockKey(source, rootPath, L"Limit", &key);
  if (rc != paramstatus::kOk) return rc;
  LoadParameters(*key);
  ReadDisabled(*key);
  return paramstatus::kOk;
}

void CDynLimit::LoadParameters(const CParamKey& key) {
  // Threshold arrives in dB: -30 gives about 0.0316.
  m_threshold = std::pow(10.0f, Param(key, L"Threshold") / 20.0f);
  SetAttack(Param(key, L"Attack"));
  SetRelease(Param(key, L"Release"));
}

// Restarts from zero gain, so the next audio rises towards unity at the release speed unless its
// peaks exceed the threshold.
VX_RT_CODE void CDynLimit::Reset() { m_gain = 0.0f; }

VX_RT_CODE void CDynLimit::Process(const float* in, float* out, uint32_t frames) {
  if (!m_fEnabled) {
    CopyThrough(in, out, frames);
    return;
  }
  const uint32_t stride = m_blockFrames * m_channels;
  // The last block may be short: 100 frames run as six blocks of 16 and one of 4.
  for (uint32_t done = 0; done < frames; done += m_blockFrames, in += stride, out += stride)
    ProcessBlock(in, out, std::min(m_blockFrames, frames - done));
}

VX_RT_CODE void CDynLimit::ProcessBlock(const float* in, float* out, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    float peak = 0.0f;
    for (uint32_t ch = 0; ch < m_channels; ++ch) {
      const float x = std::fabs(in[i * m_channels + ch]);
      if (std::isfinite(x)) peak = std::max(peak, x);
    }
    m_peaks[i] = peak;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    const bool over = m_peaks[i] > m_threshold;
    // A peak of 0.1 over a 0.0316 threshold targets a gain of 0.316.
    const float target = over ? m_threshold / m_peaks[i] : 1.0f;
    const float c = over ? m_attackCoef : m_releaseCoef;
    m_gain = (1.0f - c) * m_gain + target * c;
    m_peaks[i] = m_gain;
  }
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t ch = 0; ch < m_channels; ++ch) {
      const float x = in[i * m_channels + ch];
      // A sample that is not a number has no place under the ceiling.
      out[i * m_channels + ch] = std::isfinite(x) ? m_peaks[i] * x : 0.0f;
    }
}

/*
 * Loads one gain, stored in tenths of a decibel under the Gain subkey, and multiplies every
 * interleaved sample by its linear factor, or copies the audio through while the block is
 * disabled.
 */
#include "gain.h"

#include <cmath>

namespace {
// GaindB spans -50 to 50 dB at scale 10: a stored 60 gives 6 dB, while 501 gives 50.1 dB, which is
// out of range, so the default 0 dB applies.
VX_RT_CONST const ParamDesc kGainEntries[] = {{L"GaindB", -50.0f, 50.0f, 0.0f, 0.0f, 10.0f}};
}

VX_RT_CONST const ParamTable kGainParams = {kGainEntries, 1};

CGain::CGain() : CProcessBlock(kGainParams) {}

long CGain::LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                     uint32_t channels) {
  m_channels = channels;
  m_sampleRate = framesPerSecond;
  std::unique_ptr<CParamKey> key;
  const long rc = OpenBlockKey(source, rootPath, L"Gain", &key);
  if (rc != paramstatus::kOk) return rc;
  m_gainDb = Param(*key, L"GaindB");
  // Converted once here so that Process only multiplies; for example, 6 dB gives 10^(6/20), about
  // 1.995.
  m_gainLin = std::pow(10.0f, m_gainDb / 20.0f);
  ReadDisabled(*key);
  return paramstatus::kOk;
}

VX_RT_CODE void CGain::Process(const float* in, float* out, uint32_t frames) {
  if (!m_fEnabled) {
    CopyThrough(in, out, frames);
    return;
  }
  const uint32_t samples = frames * m_channels;
  for (uint32_t i = 0; i < samples; ++i) out[i] = m_gainLin * in[i];
}

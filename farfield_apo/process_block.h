// The base of the far-field dynamics blocks: each works on interleaved float
// frames and loads its parameters from its own subkey when a format is set.
#pragma once

#include <cstdint>
#include <memory>

#include "param_source.h"
#include "param_table.h"
#include "rt_sections.h"

// Where the blocks' subkeys live.
constexpr wchar_t kDistVoxParamRoot[] = L"Software\\Zintor\\APO\\DistVoxFx";

class CProcessBlock {
 public:
  explicit CProcessBlock(const ParamTable& params) : m_params(params) {}
  virtual ~CProcessBlock() = default;
  CProcessBlock(const CProcessBlock&) = delete;
  CProcessBlock& operator=(const CProcessBlock&) = delete;

  // 0, or the source's or the heap's error; the block stays disabled then.
  virtual long LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                        uint32_t channels) = 0;
  // `in` and `out` may be the same buffer.
  virtual void Process(const float* in, float* out, uint32_t frames) = 0;
  virtual void Reset();

  bool Enabled() const { return m_fEnabled != 0; }

 protected:
  // Opens root\subkey; the block is disabled until ReadDisabled.
  long OpenBlockKey(const CParamSource& source, const wchar_t* rootPath, const wchar_t* subkey,
                    std::unique_ptr<CParamKey>* key);
  // Enables the block unless its "Disabled" value is non-zero.
  void ReadDisabled(const CParamKey& key);
  float Param(const CParamKey& key, const wchar_t* name) const { return LoadParam(&m_params, key, name); }
  // A disabled block's pass: a copy unless the buffers are the same.
  void CopyThrough(const float* in, float* out, uint32_t frames) const;

  uint32_t m_fEnabled = 0;
  float m_sampleRate = 48000.0f;
  uint32_t m_channels = 2;
  ParamTable m_params;
};

// The one-pole coefficient of a time constant of `ms` at `rate` updates per
// second: 1 - exp(-1 / (rate ms / 1000)). No time constant means the gain
// follows at once, not that it never moves: 1.
float SmoothingCoef(uint32_t rate, float ms);

// A frame rate as the blocks count it: whole frames per second, 0 for rates
// that name none.
uint32_t WholeRate(float framesPerSecond);

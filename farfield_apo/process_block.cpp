/*
 * Shared helpers for the dynamics blocks: opening a block's subkey under the root, reading its
 * Disabled flag, passing audio through, and turning frame rates and time constants into the
 * numbers the blocks count with.
 */
#include "process_block.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {
constexpr size_t kMaxKeyPath = 1024;
}

long CProcessBlock::OpenBlockKey(const CParamSource& source, const wchar_t* rootPath, const wchar_t* subkey,
                                 std::unique_ptr<CParamKey>* key) {
  // Cleared before anything can fail, so a missing or over-long key leaves the block copying its
  // audio through.
  m_fEnabled = 0;
  const std::wstring path = std::wstring(rootPath) + L"\\" + subkey;
  if (path.size() > kMaxKeyPath) return paramstatus::kPathTooLong;
  return source.OpenKey(path.c_str(), key);
}

void CProcessBlock::ReadDisabled(const CParamKey& key) {
  m_fEnabled = ReadParamInt(&m_params, key, L"Disabled") == 0 ? 1 : 0;
}

VX_RT_CODE void CProcessBlock::Reset() {}

VX_RT_CODE void CProcessBlock::CopyThrough(const float* in, float* out, uint32_t frames) const {
  // memmove copies frames times channels floats and tolerates overlapping buffers.
  if (in != out) std::memmove(out, in, sizeof(float) * frames * m_channels);
}

uint32_t WholeRate(float framesPerSecond) {
  // Also keeps a NaN or a huge rate from an undefined conversion.
  if (!(framesPerSecond >= 1.0f) || framesPerSecond >= 4294967040.0f) return 0;
  return static_cast<uint32_t>(framesPerSecond);
}

float SmoothingCoef(uint32_t rate, float ms) {
  if (!(ms > 0.0f)) return 1.0f;
  // For example, 48000 frames per second and 10 ms give 1 - exp(-1/480), about 0.00208 per frame.
  return 1.0f - std::exp(-1.0f / (static_cast<float>(rate) * ms / 1000.0f));
}

/*
 * Converts between the stored gain in tenths and a 0..30 dB slider position, rounding each way to
 * the nearest whole step.
 */
#include "mic_boost.h"

#include <cmath>

int MicBoostPosition(uint32_t gainX10) {
  if (gainX10 == 0) return 0;
  float p = log10f(static_cast<float>(gainX10) / 10.0f) * 20.0f + 0.5f;
  if (!(p >= 0.0f)) return 0;
  // Example: 400 gives log10(40) * 20 + 0.5 = 32.54, clamped to 30. 5 gives -5.52, and 0 returns
  // early, so both end up at 0 at the bottom.
  if (p > static_cast<float>(kMicBoostMax)) return kMicBoostMax;
  return static_cast<int>(p);
}

uint32_t MicBoostGain(int position) {
  float x = powf(10.0f, static_cast<float>(position) / 20.0f) * 10.0f;
  // Example: position 30 gives 10^1.5 * 10 = 316.2, stored as 316.
  return static_cast<uint32_t>(static_cast<double>(x) + 0.5);
}

bool IsWritableMicGain(uint32_t gainX10) { return gainX10 >= 5 && gainX10 <= 400; }

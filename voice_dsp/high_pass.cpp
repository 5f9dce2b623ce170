/*
 * Looks up the DC blocker's pole for a sample rate in a table of rate bounds and stores it as b0
 * (the pole) and a1 (its negative).
 */
#include "high_pass.h"

namespace {

struct PoleRow {
  int maxRate;
  float pole;
};

// First row whose rate bound the sample rate does not exceed.
constexpr PoleRow kPoles[] = {
    {8000, 0.98f}, {11025, 0.985f}, {16000, 0.99f}, {22050, 0.993f}, {48000, 0.995f}, {96000, 0.998f},
};
constexpr float kPoleAbove96k = 0.9995f;

float PoleFor(int rate) {
  // Rows are checked in rising order, so 44100 passes the 22050 row and stops at 48000, giving
  // 0.995; rates above 96000 fall through to 0.9995.
  for (const PoleRow& row : kPoles) {
    if (rate <= row.maxRate) {
      return row.pole;
    }
  }
  return kPoleAbove96k;
}

}  // namespace

CVXHighPass::CVXHighPass() { SetRate(11025); }

CVXHighPass::~CVXHighPass() = default;

float CVXHighPass::SetRate(int rate) {
  const float pole = PoleFor(rate);
  b0 = pole;
  a1 = -pole;
  return a1;
}

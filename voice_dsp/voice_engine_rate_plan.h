// The voice engine's choice of processing rate: which plan the switches call
// for, and how each plan brings a native rate down to its internal rate.
#pragma once

#include <cstdint>

// Plan rates: the echo canceller's and the phase beam former's 8000 Hz, the
// slow mode's 16000 Hz, the full 24000 Hz; 0 runs at the native rate.
constexpr int kNativePlan = 0;
constexpr int kPlan8000 = 8000;
constexpr int kPlan16000 = 16000;
constexpr int kPlan24000 = 24000;

struct VXRatePlan {
  // The rate the blocks are configured for.
  int32_t rate = 0;
  // Integer converter factor; 1 converts nothing.
  int32_t factor = 1;
  // Non-zero: the converters run between this native rate and 8000 Hz
  // (CVXResampler::SetRates), for the ratios no integer factor gives.
  int32_t converterRate = 0;

  bool Converts() const { return factor > 1 || converterRate != 0; }
  bool operator==(const VXRatePlan&) const = default;
};

// The switches and format in force for one near-end call.
struct VXNearPlanInput {
  int32_t echoRate = 0;  // 0 while echo cancellation is off
  int32_t arrix3 = 0;
  int32_t arrix2 = 0;
  int32_t stillvox = 0;
  int32_t slowMode = 0;
  int32_t channels = 1;
  int32_t nativeRate = 0;
};

// Internal rate and conversion of `nativeRate` under `planRate`.
VXRatePlan PlanRate(int planRate, int nativeRate);
VXRatePlan ChooseNearPlan(const VXNearPlanInput& input);
// The far end's conversion to the echo rate; `fed` is cleared when the far
// rate cannot reach it.
VXRatePlan ChooseFarPlan(int echoRate, int farRate, bool& fed);
// The echo canceller's rate for a stream, before it is cached.
int EchoRateFor(int slowMode, int noArrayMode, int nearRate);

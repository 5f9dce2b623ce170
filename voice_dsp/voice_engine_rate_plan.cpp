#include "voice_engine_rate_plan.h"

namespace {

// From 44100 Hz up: the lowest native rate of a row and each plan's
// internal rate and factor.
struct PlanRow {
  int nativeFrom;
  VXRatePlan plan8000;
  VXRatePlan plan16000;
  VXRatePlan plan24000;
};

constexpr PlanRow kPlanRows[] = {
    {192000, {8000, 24, 0}, {16000, 12, 0}, {24000, 8, 0}}, {176400, {8000, 20, 0}, {16000, 10, 0}, {22050, 8, 0}},
    {96000, {8000, 12, 0}, {16000, 6, 0}, {24000, 4, 0}},   {88200, {8000, 10, 0}, {16000, 5, 0}, {22050, 4, 0}},
    {48000, {8000, 6, 0}, {16000, 3, 0}, {24000, 2, 0}},    {44100, {8000, 5, 0}, {16000, 3, 0}, {22050, 2, 0}},
};

// Below 44100 Hz each rate is labelled with its true value. The 8000 plan
// must deliver 8000 Hz, which the echo canceller and the phase beam former
// count on: by an integer factor, or by the converter's fractional paths.
VXRatePlan LowRatePlan8000(int nativeRate) {
  for (int f = 1; f <= 4; ++f) {
    if (nativeRate == 8000 * f) {
      return VXRatePlan{8000, f, 0};
    }
  }
  if (nativeRate == 11025 || nativeRate == 12000 || nativeRate == 22050) {
    return VXRatePlan{8000, 1, nativeRate};
  }
  return VXRatePlan{nativeRate, 1, 0};
}

// The other plans only cap the rate: the smallest whole divisor that brings
// it within the plan.
VXRatePlan LowRatePlanCapped(int planRate, int nativeRate) {
  for (int f = 2; f <= 4 && nativeRate > planRate; ++f) {
    if (nativeRate % f == 0 && nativeRate / f <= planRate) {
      return VXRatePlan{nativeRate / f, f, 0};
    }
  }
  return VXRatePlan{nativeRate, 1, 0};
}

}  // namespace

VXRatePlan PlanRate(int planRate, int nativeRate) {
  if (planRate == kNativePlan) {
    return VXRatePlan{nativeRate, 1, 0};
  }
  for (const PlanRow& row : kPlanRows) {
    if (nativeRate >= row.nativeFrom) {
      return planRate == kPlan8000 ? row.plan8000 : planRate == kPlan16000 ? row.plan16000 : row.plan24000;
    }
  }
  return planRate == kPlan8000 ? LowRatePlan8000(nativeRate) : LowRatePlanCapped(planRate, nativeRate);
}

VXRatePlan ChooseNearPlan(const VXNearPlanInput& in) {
  if (in.echoRate != 0) {
    return PlanRate(in.echoRate == 8000 ? kPlan8000 : kPlan24000, in.nativeRate);
  }
  if (in.arrix3 != 0 && in.channels > 1) {
    return PlanRate(kPlan8000, in.nativeRate);
  }
  if (in.stillvox == 0 && (in.arrix2 == 0 || in.channels <= 1)) {
    return PlanRate(kNativePlan, in.nativeRate);
  }
  return PlanRate(in.slowMode != 0 ? kPlan16000 : kPlan24000, in.nativeRate);
}

VXRatePlan ChooseFarPlan(int echoRate, int farRate, bool& fed) {
  const VXRatePlan plan = PlanRate(echoRate == 8000 ? kPlan8000 : kPlan24000, farRate);
  fed = echoRate == 8000 ? plan.rate == 8000 : plan.rate == 22050 || plan.rate == 24000;
  return fed ? plan : VXRatePlan{farRate, 1, 0};
}

int EchoRateFor(int slowMode, int noArrayMode, int nearRate) {
  if (slowMode != 0 || noArrayMode == 0) {
    return 8000;
  }
  struct Step {
    int from;
    int rate;
  };
  static constexpr Step kSteps[] = {{192000, 24000}, {176400, 22050}, {96000, 24000},
                                    {88200, 22050},  {48000, 24000},  {44100, 22050}};
  for (const Step& step : kSteps) {
    if (nearRate >= step.from) {
      return step.rate;
    }
  }
  return 8000;
}

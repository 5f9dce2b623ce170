/*
 * Checks the rate-planning functions against tables of exact results. ChooseNearPlan maps the
 * switches, channel count, native rate and any echo rate to an internal rate, a whole factor and a
 * converter rate. ChooseFarPlan maps the echo rate and the far-end rate to a plan, and reports
 * through its bool reference whether the far end is fed. EchoRateFor picks the echo rate from slow
 * mode, no-array mode and the native rate. Each row is one input with its full expected result, so
 * a planning change shows as the rows whose numbers move.
 */
#include "voice_engine_rate_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// In the input braces Arrix3 comes before Arrix2 and Stillvox, unlike the S, 2, 3, W order of
// EngineFeatures.
struct PlanCase {
  const char* name;
  VXNearPlanInput input;  // echoRate, arrix3, arrix2, stillvox, slowMode, channels, nativeRate
  VXRatePlan expected;    // rate, factor, converterRate
};

// Lets gtest print a row by its name alone when it shows a parameter.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class NearPlanTest : public ::testing::TestWithParam<PlanCase> {};

// The rows show these rules. Stereo Arrix3 wins over Arrix2 and Stillvox and gives 8000. Mono
// drops the beam formers. Stillvox alone halves 48000 to 24000, and slow mode asks for 16000. A
// non-zero echo rate overrides the switches, mapped into the native family: echo 24000 at 44100
// gives 22050, and echo 22050 at 48000 gives 24000.
TEST_P(NearPlanTest, SwitchesChannelsRateAndEchoGiveTheInternalRateAndFactor) {
  const PlanCase& c = GetParam();
  // Fields are compared one by one, so a failure names the field that moved.
  const VXRatePlan plan = ChooseNearPlan(c.input);
  EXPECT_EQ(plan.rate, c.expected.rate);
  EXPECT_EQ(plan.factor, c.expected.factor);
  // converterRate is non-zero only where the native rate is no whole multiple of the 8000 plan
  // (11025, 12000, 22050); then factor is 1 and converterRate is the native rate.
  EXPECT_EQ(plan.converterRate, c.expected.converterRate);
}

// From 44100 up, rate can be a nominal label while factor is the true divisor. Rate44k1Arrix3
// gives 8000 with factor 5, which really runs at 44100 / 5 = 8820 Hz, and Slow44k1Nominal's factor
// 3 gives 14700 Hz. Where the division is even the label is exact: 176400 / 8 = 22050 in
// Rate176k4Full.
INSTANTIATE_TEST_SUITE_P(
    Table, NearPlanTest,
    ::testing::Values(
        // The beam former needs two channels: mono with only Arrix2 runs natively.
        PlanCase{"MonoArrix2Native", {0, 0, 1, 0, 0, 1, 48000}, {48000, 1, 0}},
        PlanCase{"StereoArrix2Full", {0, 0, 1, 0, 0, 2, 48000}, {24000, 2, 0}},
        PlanCase{"NothingOnNative", {0, 0, 0, 0, 0, 2, 96000}, {96000, 1, 0}},
        PlanCase{"StereoArrix3", {0, 1, 0, 0, 0, 2, 48000}, {8000, 6, 0}},
        PlanCase{"BothBeamsTakeArrix3", {0, 1, 1, 1, 0, 2, 48000}, {8000, 6, 0}},
        PlanCase{"MonoArrix3IsNoBeam", {0, 1, 0, 1, 0, 1, 48000}, {24000, 2, 0}},
        PlanCase{"Stillvox48k", {0, 0, 0, 1, 0, 2, 48000}, {24000, 2, 0}},
        PlanCase{"Slow48k", {0, 0, 0, 1, 1, 2, 48000}, {16000, 3, 0}},
        PlanCase{"Stillvox44k1", {0, 0, 0, 1, 0, 2, 44100}, {22050, 2, 0}},
        PlanCase{"Slow44k1Nominal", {0, 0, 0, 1, 1, 2, 44100}, {16000, 3, 0}},
        PlanCase{"Echo8000At48k", {8000, 0, 0, 1, 0, 1, 48000}, {8000, 6, 0}},
        PlanCase{"Echo24000At44k1", {24000, 0, 0, 0, 0, 2, 44100}, {22050, 2, 0}},
        PlanCase{"Echo22050At48k", {22050, 0, 0, 0, 0, 2, 48000}, {24000, 2, 0}},
        PlanCase{"EchoBeatsArrix3", {24000, 1, 0, 0, 0, 2, 96000}, {24000, 4, 0}},
        PlanCase{"Rate192k", {0, 1, 0, 0, 0, 2, 192000}, {8000, 24, 0}},
        PlanCase{"Rate192kFull", {0, 0, 0, 1, 0, 2, 192000}, {24000, 8, 0}},
        PlanCase{"Rate176k4Full", {0, 0, 0, 1, 0, 2, 176400}, {22050, 8, 0}},
        PlanCase{"Rate176k4Slow", {0, 0, 0, 1, 1, 2, 176400}, {16000, 10, 0}},
        PlanCase{"Rate88k2Arrix3", {0, 1, 0, 0, 0, 2, 88200}, {8000, 10, 0}},
        PlanCase{"Rate88k2Slow", {0, 0, 0, 1, 1, 1, 88200}, {16000, 5, 0}},
        PlanCase{"Rate96kFull", {0, 0, 0, 1, 0, 1, 96000}, {24000, 4, 0}},
        PlanCase{"Rate44k1Arrix3", {0, 1, 0, 0, 0, 2, 44100}, {8000, 5, 0}},
        // Below 44100 Hz every internal rate is the true one: the 8000 plan
        // converts exactly, by factor or by the converter's fractional path.
        PlanCase{"Low8000Plan8k", {8000, 0, 0, 1, 0, 1, 8000}, {8000, 1, 0}},
        PlanCase{"Low8000Plan11k", {8000, 0, 0, 1, 0, 1, 11025}, {8000, 1, 11025}},
        PlanCase{"Low8000Plan12k", {0, 1, 0, 0, 0, 2, 12000}, {8000, 1, 12000}},
        PlanCase{"Low8000Plan16k", {8000, 0, 0, 1, 0, 2, 16000}, {8000, 2, 0}},
        PlanCase{"Low8000Plan22k", {0, 1, 0, 0, 0, 2, 22050}, {8000, 1, 22050}},
        PlanCase{"Low8000Plan24k", {8000, 0, 0, 0, 0, 1, 24000}, {8000, 3, 0}},
        PlanCase{"Low8000Plan32k", {0, 1, 0, 0, 0, 2, 32000}, {8000, 4, 0}},
        PlanCase{"LowSlow11k", {0, 0, 0, 1, 1, 1, 11025}, {11025, 1, 0}},
        PlanCase{"LowSlow16k", {0, 0, 0, 1, 1, 1, 16000}, {16000, 1, 0}},
        PlanCase{"LowSlow22k", {0, 0, 0, 1, 1, 2, 22050}, {11025, 2, 0}},
        PlanCase{"LowSlow24k", {0, 0, 0, 1, 1, 2, 24000}, {12000, 2, 0}},
        PlanCase{"LowSlow32k", {0, 0, 0, 1, 1, 2, 32000}, {16000, 2, 0}},
        PlanCase{"LowFull8k", {0, 0, 0, 1, 0, 1, 8000}, {8000, 1, 0}},
        PlanCase{"LowFull22k", {0, 0, 0, 1, 0, 2, 22050}, {22050, 1, 0}},
        PlanCase{"LowFull24k", {0, 0, 1, 0, 0, 2, 24000}, {24000, 1, 0}},
        PlanCase{"LowFull32k", {0, 0, 0, 1, 0, 2, 32000}, {16000, 2, 0}},
        PlanCase{"LowEcho24kPlan16k", {24000, 0, 0, 1, 0, 1, 16000}, {16000, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// fed is the value the bool reference must hold after the call.
struct FarCase {
  int echoRate;
  int farRate;
  VXRatePlan expected;
  bool fed;
};

class FarPlanTest : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarPlanTest, TheFarEndReachesTheEchoRateOrIsNotFed) {
  const FarCase& c = GetParam();
  // Starts at the opposite of the expected value, so the check passes only if ChooseFarPlan writes
  // it.
  bool fed = !c.fed;
  const VXRatePlan plan = ChooseFarPlan(c.echoRate, c.farRate, fed);
  EXPECT_EQ(fed, c.fed);
  EXPECT_EQ(plan.rate, c.expected.rate);
  EXPECT_EQ(plan.factor, c.expected.factor);
  EXPECT_EQ(plan.converterRate, c.expected.converterRate);
}

// A far end at or above the echo rate is reached by a whole factor, or through the converter for
// 11025 and 22050. When the far rate lies below the echo rate (16000 for 24000), or in the
// 32000-for-22050 row, the plan passes the far rate through with factor 1 and fed is false. The
// family mapping holds here too: echo 22050 from 96000 plans 24000.
INSTANTIATE_TEST_SUITE_P(Table, FarPlanTest,
                         ::testing::Values(FarCase{8000, 48000, {8000, 6, 0}, true},
                                           FarCase{8000, 44100, {8000, 5, 0}, true},
                                           FarCase{8000, 192000, {8000, 24, 0}, true},
                                           FarCase{24000, 176400, {22050, 8, 0}, true},
                                           FarCase{22050, 96000, {24000, 4, 0}, true},
                                           FarCase{24000, 48000, {24000, 2, 0}, true},
                                           FarCase{8000, 8000, {8000, 1, 0}, true},
                                           FarCase{8000, 16000, {8000, 2, 0}, true},
                                           FarCase{8000, 22050, {8000, 1, 22050}, true},
                                           FarCase{8000, 11025, {8000, 1, 11025}, true},
                                           FarCase{24000, 24000, {24000, 1, 0}, true},
                                           FarCase{24000, 16000, {16000, 1, 0}, false},
                                           FarCase{22050, 32000, {32000, 1, 0}, false}),
                         [](const auto& info) {
                           // Names like Echo8000Far48000; each echo and far pair occurs once, so
                           // names stay unique.
                           return "Echo" + std::to_string(info.param.echoRate) + "Far" +
                                  std::to_string(info.param.farRate);
                         });

// In these rows slow mode, or no-array mode off, gives 8000. With no-array mode on, 48000, 96000
// and 192000 give 24000. 44100, 88200, 176400, 47999 and 191999 give 22050, while 32000 and 8000
// give 8000.
TEST(EchoRateTest, NoArrayModeFollowsTheNativeFamilyElse8000) {
  struct Row {
    int slow, noArray, rate, expected;
  };
  const Row rows[] = {{0, 0, 48000, 8000},  {1, 1, 48000, 8000},  {0, 1, 48000, 24000},  {0, 1, 44100, 22050},
                      {0, 1, 47999, 22050}, {0, 1, 88200, 22050}, {0, 1, 96000, 24000},  {0, 1, 176400, 22050},
                      {0, 1, 191999, 22050}, {0, 1, 192000, 24000}, {0, 1, 32000, 8000}, {0, 1, 8000, 8000}};
  for (const Row& r : rows) {
    // The message prints slow and noArray run together, then the rate, for example 01 47999.
    EXPECT_EQ(EchoRateFor(r.slow, r.noArray, r.rate), r.expected) << r.slow << r.noArray << " " << r.rate;
  }
}

}  // namespace

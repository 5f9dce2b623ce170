#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dyn_boost.h"
#include "dyn_compress.h"
#include "dyn_limit.h"
#include "gain.h"
#include "test_param_store.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr uint32_t kChannels = 2;

float Db(float linear) { return 20.0f * std::log10(linear); }
float Linear(float dB) { return std::pow(10.0f, dB / 20.0f); }

// Interleaved stereo frames, each channel held at its own value.
std::vector<float> Steady(uint32_t frames, float left, float right) {
  std::vector<float> buf(frames * kChannels);
  for (uint32_t f = 0; f < frames; ++f) {
    buf[f * 2] = left;
    buf[f * 2 + 1] = right;
  }
  return buf;
}

struct Param {
  const wchar_t* name;
  int32_t value;  // in the registry's unit
};

void Write(TestParamStore& store, const wchar_t* subkey, std::initializer_list<Param> params) {
  store.CreateSubkey(subkey);
  for (const Param& p : params) store.SetDword(subkey, p.name, p.value);
}

// Level L dB in, gain dB out, each channel steady at its own level; run long
// enough for the window and the smoothing to settle.
float SteadyGainDb(CProcessBlock& block, float leftDb, float rightDb, uint32_t frames = 9600) {
  std::vector<float> buf = Steady(frames, Linear(leftDb), Linear(rightDb));
  block.Process(buf.data(), buf.data(), frames);
  return Db(buf[(frames - 1) * 2] / Linear(leftDb));
}

// The compressor, or the boost for "Boost", loaded from its subkey.
std::unique_ptr<CDynCompress> LoadCurveBlock(const TestParamStore& store, const wchar_t* subkey, float rate) {
  std::unique_ptr<CDynCompress> block;
  if (std::wstring(subkey) == L"Boost")
    block = std::make_unique<CDynBoost>();
  else
    block = std::make_unique<CDynCompress>();
  EXPECT_EQ(block->LoadData(store.Source(), kDistVoxParamRoot, rate, kChannels), 0);
  return block;
}

// ---- Reading and clamping --------------------------------------------------

struct ClampRow {
  const char* what;
  const wchar_t* subkey;
  const wchar_t* name;  // as written; read back by the table's own spelling
  const wchar_t* readAs;
  uint32_t type;
  std::vector<uint8_t> data;  // empty: the value is not written
  float expected;
};

std::vector<uint8_t> Dword(int32_t v) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

const ParamTable* TableOf(const std::wstring& subkey) {
  if (subkey == L"Boost") return &kBoostParams;
  if (subkey == L"Compress") return &kCompressParams;
  if (subkey == L"Gain") return &kGainParams;
  return &kLimitParams;
}

TEST_P(DynamicsTest, ParametersAreScaledAndOutOfRangeOrUnreadableOnesTakeTheirDefault) {
  const std::vector<ClampRow> rows = {
      {"in range", L"Compress", L"Threshold", L"Threshold", kTypeDword, Dword(-300), -30.0f},
      {"lower edge", L"Compress", L"Threshold", L"Threshold", kTypeDword, Dword(-1000), -100.0f},
      {"below", L"Compress", L"Threshold", L"Threshold", kTypeDword, Dword(-1001), -30.0f},
      {"upper edge", L"Compress", L"Threshold", L"Threshold", kTypeDword, Dword(230), 23.0f},
      {"above", L"Compress", L"Threshold", L"Threshold", kTypeDword, Dword(231), -30.0f},
      {"missing threshold reads 0 dB", L"Compress", L"Threshold", L"Threshold", kTypeDword, {}, 0.0f},
      {"missing ratio", L"Compress", L"Ratio", L"Ratio", kTypeDword, {}, 5.0f},
      {"ratio edge", L"Compress", L"Ratio", L"Ratio", kTypeDword, Dword(10), 1.0f},
      {"missing RMS", L"Compress", L"RMS", L"RMS", kTypeDword, {}, 50.0f},
      {"compress RMS 200", L"Compress", L"RMS", L"RMS", kTypeDword, Dword(200), 200.0f},
      {"boost RMS above 150", L"Boost", L"RMS", L"RMS", kTypeDword, Dword(151), 50.0f},
      {"boost attack in 0.1 ms", L"Boost", L"Attack", L"Attack", kTypeDword, Dword(25), 2.5f},
      {"compress attack in 0.01 ms", L"Compress", L"Attack", L"Attack", kTypeDword, Dword(25), 0.25f},
      {"gain above", L"Gain", L"GaindB", L"GaindB", kTypeDword, Dword(501), 0.0f},
      {"gain below", L"Gain", L"GaindB", L"GaindB", kTypeDword, Dword(-500), -50.0f},
      {"limit release", L"Limit", L"Release", L"Release", kTypeDword, Dword(418), 41.8f},
      {"name in another case", L"Limit", L"tHRESHOLD", L"Threshold", kTypeDword, Dword(-60), -6.0f},
      {"one byte, zero-extended", L"Compress", L"SoftKnee", L"SoftKnee", kTypeBinary, {0xC8}, 20.0f},
      {"two bytes are not sign-extended", L"Compress", L"Threshold", L"Threshold", kTypeBinary, {0x38, 0xFF},
       -30.0f},
      {"a string of four bytes", L"Compress", L"SoftKnee", L"SoftKnee", kTypeSz, {0x37, 0, 0, 0}, 5.5f},
      {"eight bytes do not read", L"Compress", L"Threshold", L"Threshold", kTypeQword,
       {0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0f},
      {"dword typed as binary", L"Limit", L"Attack", L"Attack", kTypeBinary, Dword(1), 0.01f},
  };
  for (const ClampRow& row : rows) {
    SCOPED_TRACE(row.what);
    store->CreateSubkey(row.subkey);
    if (!row.data.empty())
      store->SetValue(row.subkey, row.name, row.type, row.data.data(), static_cast<uint32_t>(row.data.size()));
    std::unique_ptr<CParamKey> key;
    const std::wstring path = std::wstring(kDistVoxParamRoot) + L"\\" + row.subkey;
    ASSERT_EQ(store->Source().OpenKey(path.c_str(), &key), 0);
    EXPECT_FLOAT_EQ(LoadParam(TableOf(row.subkey), *key, row.readAs), row.expected);
    // Each row stands alone: a value it wrote is gone for the next.
    const int32_t none = 0;
    if (!row.data.empty()) store->SetValue(row.subkey, row.name, kTypeBinary, &none, 0);
  }
}

TEST(ParamClamp, WithoutTableOrDescriptorTheValueStaysUnscaled) {
  EXPECT_EQ(ClampParam(nullptr, L"Threshold", -300.0f), -300.0f);
  EXPECT_EQ(ClampParam(&kGainParams, L"Threshold", -300.0f), -300.0f);
  EXPECT_EQ(ClampParam(&kGainParams, L"GaindB", -300.0f), -30.0f);
}

// ---- Steady levels ---------------------------------------------------------

struct LevelRow {
  float leftDb, rightDb;
  float gainDb;
};

// T -30 dB, knee 10 dB, ratio 5, 1 ms attack and release, 10 ms window.
void WriteCurve(TestParamStore& store, const wchar_t* subkey, int32_t attack) {
  Write(store, subkey,
        {{L"Threshold", -300}, {L"SoftKnee", 100}, {L"Ratio", 50}, {L"Attack", attack}, {L"Release", 10},
         {L"RMS", 10}});
}

TEST_P(DynamicsTest, CompressorFollowsItsCurveOnTheLoudestChannel) {
  WriteCurve(*store, L"Compress", 100);
  const LevelRow rows[] = {
      {-10.0f, -10.0f, -16.0f},  // above the knee: (L - T) (1/5 - 1)
      {0.0f, 0.0f, -24.0f},
      {-20.0f, -20.0f, -8.0f},   // the knee's upper edge meets the line
      {-30.0f, -30.0f, -2.0f},   // inside the knee
      {-50.0f, -50.0f, 0.0f},    // below the knee: untouched
      {-50.0f, -10.0f, -16.0f},  // the louder channel decides for both
  };
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.leftDb << "/" << row.rightDb << " dB");
    CDynCompress block;
    ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels), 0);
    EXPECT_NEAR(SteadyGainDb(block, row.leftDb, row.rightDb), row.gainDb, 0.01f);
  }
}

TEST_P(DynamicsTest, BoostRaisesTheWindowExpandsBelowItAndLeavesLoudLevels) {
  WriteCurve(*store, L"Boost", 10);
  const LevelRow rows[] = {
      {-50.0f, -50.0f, -80.0f},  // below the window: (L - T) (5 - 1)
      {-35.0f, -35.0f, 2.5f},    // inside: (L - T + K)^2 (5 - 1) / 4K
      {-25.0f, -25.0f, 22.5f},
      {-10.0f, -10.0f, 0.0f},    // above the window: untouched
      {-10.0f, -35.0f, 2.5f},    // the quieter channel decides for both
  };
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.leftDb << "/" << row.rightDb << " dB");
    CDynBoost block;
    ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels), 0);
    EXPECT_NEAR(SteadyGainDb(block, row.leftDb, row.rightDb), row.gainDb, 0.01f);
  }
}

TEST_P(DynamicsTest, GainMovesAtTheAttackRateOutsideTheKneeAndAtTheReleaseRateInsideIt) {
  // At 800 frames per second the window holds no sample, so the level is the
  // sample's own; T -30 dB, knee 10 dB, ratio 5. One time constant after a
  // step, the gain has gone 1 - 1/e of the way.
  const struct {
    const wchar_t* subkey;
    int32_t attack, release;  // registry units: 10 ms and 100 ms
    float outsideDb, outsideGainDb;
    float insideDb, insideGainDb;
    float beyondDb;
  } rows[] = {
      {L"Compress", 1000, 1000, -10.0f, -16.0f, -25.0f, -4.5f, -50.0f},
      {L"Boost", 100, 1000, -50.0f, -80.0f, -35.0f, 2.5f, -10.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::wstring(row.subkey).size());
    Write(*store, row.subkey,
          {{L"Threshold", -300}, {L"SoftKnee", 100}, {L"Ratio", 50}, {L"Attack", row.attack},
           {L"Release", row.release}, {L"RMS", 10}});
    std::unique_ptr<CDynCompress> block = LoadCurveBlock(*store, row.subkey, 800.0f);
    const float inv_e = std::exp(-1.0f);
    // 10 ms at 800 Hz: 8 frames from gain 1 towards the line's gain.
    std::vector<float> outside = Steady(8, Linear(row.outsideDb), Linear(row.outsideDb));
    block->Process(outside.data(), outside.data(), 8);
    const float target = Linear(row.outsideGainDb);
    const float attacked = target + (1.0f - target) * inv_e;
    EXPECT_NEAR(outside[7 * 2] / Linear(row.outsideDb), attacked, 1e-3f * attacked);
    // 100 ms: 80 frames from there towards the knee's gain.
    std::vector<float> inside = Steady(80, Linear(row.insideDb), -Linear(row.insideDb));
    block->Process(inside.data(), inside.data(), 80);
    const float knee = Linear(row.insideGainDb);
    const float released = knee + (attacked - knee) * inv_e;
    EXPECT_NEAR(inside[79 * 2] / Linear(row.insideDb), released, 1e-3f * released);
    EXPECT_NEAR(inside[79 * 2 + 1] / -Linear(row.insideDb), released, 1e-3f * released);
    // A level beyond the curve passes as it is and starts the gain from 1 again.
    std::vector<float> beyond = Steady(1, Linear(row.beyondDb), Linear(row.beyondDb));
    block->Process(beyond.data(), beyond.data(), 1);
    EXPECT_EQ(beyond[0], Linear(row.beyondDb));
    std::vector<float> again = Steady(8, Linear(row.outsideDb), Linear(row.outsideDb));
    block->Process(again.data(), again.data(), 8);
    EXPECT_NEAR(again[7 * 2] / Linear(row.outsideDb), attacked, 1e-3f * attacked);
  }
}

TEST_P(DynamicsTest, ALevelOnAnEdgeOfTheCurveTakesTheBranchAboveOrInsideTheKnee) {
  // No window at 800 Hz, so a full-scale sample reads exactly 0 dB; the
  // thresholds put an edge there. No attack time: the first frame sets the
  // prior gain exactly; a 100 ms release then shows which branch the edge took.
  const float release = 1.0f - std::exp(-1.0f / 80.0f);
  const struct {
    const char* what;
    const wchar_t* subkey;
    int32_t threshold, knee;
    float primeDb, priorGainDb;
    float edgeGainDb;  // reached at the release rate
  } rows[] = {
      {"compressor knee top is inside", L"Compress", -100, 100, 10.0f, -16.0f, -8.0f},
      {"compressor knee foot is inside", L"Compress", 100, 100, 30.0f, -16.0f, 0.0f},
      {"boost knee foot is inside", L"Boost", 100, 100, -20.0f, -120.0f, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Write(*store, row.subkey,
          {{L"Threshold", row.threshold}, {L"SoftKnee", row.knee}, {L"Ratio", 50}, {L"Attack", 0},
           {L"Release", 1000}, {L"RMS", 10}});
    std::unique_ptr<CDynCompress> block = LoadCurveBlock(*store, row.subkey, 800.0f);
    std::vector<float> buf = {Linear(row.primeDb), Linear(row.primeDb), 1.0f, -1.0f};
    block->Process(buf.data(), buf.data(), 2);
    ASSERT_NEAR(Db(buf[0] / Linear(row.primeDb)), row.priorGainDb, 1e-3f);
    const float expected = Linear(row.edgeGainDb) * release + (1.0f - release) * Linear(row.priorGainDb);
    EXPECT_NEAR(buf[2], expected, 1e-4f * expected);
    EXPECT_NEAR(buf[3], -expected, 1e-4f * expected);
  }
}

TEST_P(DynamicsTest, APeakAtTheLimitersThresholdIsNotOverIt) {
  // From a reset the gain is 0; a peak of exactly the 0 dB threshold pulls it
  // towards 1 at the release rate, not at once through the attack.
  Write(*store, L"Limit", {{L"Threshold", 0}, {L"Attack", 0}, {L"Release", 1000}});
  CDynLimit block;
  ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, 800.0f, kChannels), 0);
  block.Reset();
  std::vector<float> buf = {1.0f, 0.5f};
  block.Process(buf.data(), buf.data(), 1);
  const float release = 1.0f - std::exp(-1.0f / 80.0f);
  EXPECT_FLOAT_EQ(buf[0], release);
  EXPECT_FLOAT_EQ(buf[1], 0.5f * release);
}

TEST_P(DynamicsTest, ResetForgetsTheSmoothedGain) {
  // A 1 ms window: the first sample after the reset already reads on the
  // curve (above the compressor's knee, below the boost's), so the gain it
  // starts from shows.
  const struct {
    const wchar_t* subkey;
    float level;  // drives the gain far from 1 before the reset, and after it
  } rows[] = {{L"Compress", 1.0f}, {L"Boost", 0.003f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::wstring(row.subkey).size());
    Write(*store, row.subkey,
          {{L"Threshold", -300}, {L"SoftKnee", 100}, {L"Ratio", 50}, {L"Attack", 1000}, {L"Release", 1000},
           {L"RMS", 1}});
    std::unique_ptr<CDynCompress> used = LoadCurveBlock(*store, row.subkey, kRate);
    std::unique_ptr<CDynCompress> fresh = LoadCurveBlock(*store, row.subkey, kRate);
    std::vector<float> before = Steady(4800, row.level, row.level);
    used->Process(before.data(), before.data(), 4800);
    ASSERT_LT(before[4799 * 2], 0.5f * row.level);
    used->Reset();
    std::vector<float> a = Steady(48, row.level, 0.9f * row.level), b = a;
    used->Process(a.data(), a.data(), 48);
    fresh->Process(b.data(), b.data(), 48);
    EXPECT_EQ(a, b);
  }
}

TEST_P(DynamicsTest, GainScalesByItsValueInTenthsOfADecibel) {
  const struct {
    int32_t value;
    float gainDb;
  } rows[] = {{60, 6.0f}, {-120, -12.0f}, {500, 50.0f}, {501, 0.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Write(*store, L"Gain", {{L"GaindB", row.value}});
    CGain block;
    ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels), 0);
    EXPECT_NEAR(SteadyGainDb(block, -20.0f, -20.0f, 4), row.gainDb, 1e-4f);
  }
}

TEST_P(DynamicsTest, LimiterPullsPeaksDownToItsThreshold) {
  const struct {
    int32_t thresholdValue;
    float in;
    float out;
  } rows[] = {
      {0, 2.0f, 1.0f},  // gain 0.5
      {-60, 1.0f, Linear(-6.0f)},
      {0, 0.5f, 0.5f},  // below: gain back at 1
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    Write(*store, L"Limit", {{L"Threshold", row.thresholdValue}, {L"Attack", 1}, {L"Release", 10}});
    CDynLimit block;
    ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels), 0);
    std::vector<float> buf = Steady(4800, row.in, -row.in);
    block.Process(buf.data(), buf.data(), 4800);
    EXPECT_NEAR(buf[4799 * 2], row.out, 1e-5f);
    EXPECT_NEAR(buf[4799 * 2 + 1], -row.out, 1e-5f);
  }
}

// ---- Loading ---------------------------------------------------------------

TEST_P(DynamicsTest, MissingSubkeyOrDisabledValueLeavesTheAudioAsItIs) {
  Write(*store, L"Gain", {{L"GaindB", 60}, {L"Disabled", 1}});
  Write(*store, L"Limit", {{L"Threshold", -200}, {L"Disabled", 0}});
  std::vector<std::unique_ptr<CProcessBlock>> blocks;
  blocks.push_back(std::make_unique<CDynBoost>());  // no subkey
  blocks.push_back(std::make_unique<CGain>());      // disabled
  blocks.push_back(std::make_unique<CDynLimit>());  // enabled
  const std::vector<float> in = Steady(64, 0.9f, -0.7f);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const long rc = blocks[i]->LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels);
    EXPECT_EQ(rc, i == 0 ? 2 : 0);
    EXPECT_EQ(blocks[i]->Enabled(), i == 2);
    std::vector<float> out(in.size(), 9.0f);
    blocks[i]->Process(in.data(), out.data(), 64);
    EXPECT_EQ(out == in, i != 2);
  }
}

TEST_P(DynamicsTest, EmptyBoostSubkeyReadsThresholdZeroHardKneeRatioFiveAtOnce) {
  store->CreateSubkey(L"Boost");
  CDynBoost block;
  ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, kRate, kChannels), 0);
  // 50 ms window; no attack time, so the gain is the curve's once it fills.
  std::vector<float> buf = Steady(2400, 0.5f, 0.5f);
  block.Process(buf.data(), buf.data(), 2400);
  EXPECT_NEAR(Db(buf[2399 * 2] / 0.5f), Db(0.5f) * 4.0f, 0.01f);
  EXPECT_LT(buf[2398 * 2], buf[2399 * 2]) << "the window was still filling";
}

// ---- Edge values that would otherwise freeze or poison a block ---------------

TEST_P(DynamicsTest, ZeroKneeIsAHardKneeAtTheThresholdItself) {
  // T 0 dB, no knee; the level meets the threshold exactly once the 1 ms
  // window holds only full-scale samples.
  for (const wchar_t* subkey : {L"Compress", L"Boost"}) {
    SCOPED_TRACE(std::wstring(subkey).size());
    Write(*store, subkey,
          {{L"Threshold", 0}, {L"SoftKnee", 0}, {L"Ratio", 50}, {L"Attack", 0}, {L"Release", 0}, {L"RMS", 1}});
    std::unique_ptr<CDynCompress> block = LoadCurveBlock(*store, subkey, kRate);
    const float away = std::wstring(subkey) == L"Boost" ? 0.5f : 2.0f;
    std::vector<float> first = Steady(96, away, away);
    block->Process(first.data(), first.data(), 96);
    ASSERT_LT(first[95 * 2], away) << "no gain change before the threshold is met";
    std::vector<float> at = Steady(48, 1.0f, 1.0f);
    block->Process(at.data(), at.data(), 48);
    EXPECT_FLOAT_EQ(at[47 * 2], 1.0f);
  }
}

TEST_P(DynamicsTest, WithoutWindowOrTimeConstantTheCurveActsOnEachSample) {
  // At 800 frames per second the window would hold no sample at all.
  Write(*store, L"Compress",
        {{L"Threshold", -300}, {L"SoftKnee", 0}, {L"Ratio", 50}, {L"Attack", 0}, {L"Release", 0}, {L"RMS", 10}});
  CDynCompress block;
  ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, 800.0f, kChannels), 0);
  std::vector<float> buf = {0.1f, -0.1f, 1.0f, 1.0f, 0.01f, 0.01f};
  block.Process(buf.data(), buf.data(), 3);
  EXPECT_NEAR(Db(buf[0] / 0.1f), -8.0f, 1e-3f);
  EXPECT_NEAR(Db(buf[1] / -0.1f), -8.0f, 1e-3f);
  EXPECT_NEAR(Db(buf[2]), -24.0f, 1e-3f);
  EXPECT_FLOAT_EQ(buf[4], 0.01f);
}

TEST_P(DynamicsTest, GainThatOverflowsKeepsThePreviousOne) {
  // Knee from -1 to 47 dB at slope 99: 0 dB gets +1.03125 dB, 40 dB would
  // get 1733 dB, beyond any float.
  Write(*store, L"Boost",
        {{L"Threshold", 230}, {L"SoftKnee", 240}, {L"Ratio", 1000}, {L"Attack", 0}, {L"Release", 0}, {L"RMS", 1}});
  CDynBoost block;
  ASSERT_EQ(block.LoadData(store->Source(), kDistVoxParamRoot, 800.0f, kChannels), 0);
  std::vector<float> buf = {1.0f, 1.0f, 100.0f, 100.0f};
  block.Process(buf.data(), buf.data(), 2);
  EXPECT_NEAR(Db(buf[0]), 1.03125f, 1e-4f);
  EXPECT_NEAR(Db(buf[2] / 100.0f), 1.03125f, 1e-4f);
}

TEST_P(DynamicsTest, LimiterAtLowRatesAndOddBufferLengthsLimitsEveryFrame) {
  // 800 Hz would give an 8-frame peak buffer for 16-frame blocks; 441 frames
  // are 27 blocks and one of 9.
  for (float rate : {800.0f, 44100.0f}) {
    SCOPED_TRACE(rate);
    Write(*store, L"Limit", {{L"Threshold", -60}, {L"Attack", 0}, {L"Release", 10}});
    CDynLimit whole, framewise;
    ASSERT_EQ(whole.LoadData(store->Source(), kDistVoxParamRoot, rate, kChannels), 0);
    ASSERT_EQ(framewise.LoadData(store->Source(), kDistVoxParamRoot, rate, kChannels), 0);
    std::vector<float> in(441 * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 7 == 0) ? 1.5f : 0.3f * std::sin(0.01f * i);
    std::vector<float> out(in.size());
    whole.Process(in.data(), out.data(), 441);
    std::vector<float> one(in.size());
    for (uint32_t f = 0; f < 441; ++f) framewise.Process(&in[f * 2], &one[f * 2], 1);
    EXPECT_EQ(out, one);
    for (float v : out) EXPECT_LE(std::fabs(v), Linear(-6.0f) * (1.0f + 1e-6f));
  }
}

TEST_P(DynamicsTest, AfterALoudBurstTheLevelFollowsTheSignalAgain) {
  // One whole 10 ms window of burst, then ordinary signal: once the window
  // holds only that, the gain is a fresh block's. 1e19 squares overflow the
  // window's sum; 1e5 ones leave rounding in it as large as the signal.
  const struct {
    const wchar_t* subkey;
    float burst;
    float levelDb;
  } rows[] = {
      {L"Compress", 1e19f, -10.0f},
      {L"Compress", 1e5f, -10.0f},
      {L"Boost", 1e19f, -35.0f},
      {L"Boost", 1e5f, -35.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << (std::wstring(row.subkey) == L"Boost" ? "boost " : "compressor ") << row.burst);
    WriteCurve(*store, row.subkey, std::wstring(row.subkey) == L"Boost" ? 10 : 100);
    std::unique_ptr<CDynCompress> burst = LoadCurveBlock(*store, row.subkey, kRate);
    std::unique_ptr<CDynCompress> fresh = LoadCurveBlock(*store, row.subkey, kRate);
    std::vector<float> loud = Steady(480, row.burst, -row.burst);
    burst->Process(loud.data(), loud.data(), 480);
    EXPECT_NEAR(SteadyGainDb(*burst, row.levelDb, row.levelDb, 4800),
                SteadyGainDb(*fresh, row.levelDb, row.levelDb, 4800), 0.01f);
  }
}

// ---- Buffers and reset -------------------------------------------------------

void WriteChain(TestParamStore& store) {
  WriteCurve(store, L"Boost", 10);
  WriteCurve(store, L"Compress", 100);
  Write(store, L"Gain", {{L"GaindB", 60}});
  Write(store, L"Limit", {{L"Threshold", -30}, {L"Attack", 1}, {L"Release", 500}});
}

struct Chain {
  CDynBoost boost;
  CDynCompress compress;
  CGain gain;
  CDynLimit limit;

  void Load(const CParamSource& source, float rate = kRate) {
    for (CProcessBlock* b : Blocks()) ASSERT_EQ(b->LoadData(source, kDistVoxParamRoot, rate, kChannels), 0);
  }
  void Run(const float* in, float* out, uint32_t frames) {
    boost.Process(in, out, frames);
    for (CProcessBlock* b : {static_cast<CProcessBlock*>(&compress), static_cast<CProcessBlock*>(&gain),
                             static_cast<CProcessBlock*>(&limit)})
      b->Process(out, out, frames);
  }
  std::vector<CProcessBlock*> Blocks() { return {&boost, &compress, &gain, &limit}; }
};

std::vector<float> Talk(uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> buf(frames * kChannels);
  for (uint32_t f = 0; f < frames; ++f) {
    const float envelope = 0.5f + 0.5f * std::sin(0.002f * f);
    buf[f * 2] = envelope * noise(rng);
    buf[f * 2 + 1] = 0.5f * buf[f * 2] + envelope * noise(rng);
  }
  return buf;
}

TEST_P(DynamicsTest, SeparateBuffersGiveTheInPlaceResultAndKeepTheInput) {
  WriteChain(*store);
  Chain inPlace, separate;
  inPlace.Load(store->Source());
  separate.Load(store->Source());
  const std::vector<float> in = Talk(4800, 7);
  std::vector<float> a = in;
  std::vector<float> b(in.size());
  for (uint32_t done = 0; done < 4800; done += 480) {
    inPlace.Run(&a[done * 2], &a[done * 2], 480);
    separate.Run(&in[done * 2], &b[done * 2], 480);
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, in);
  EXPECT_EQ(in, Talk(4800, 7));
}

TEST_P(DynamicsTest, ResetStartsTheCurvesAfreshAndTheLimiterFromSilence) {
  WriteChain(*store);
  Chain used, fresh;
  used.Load(store->Source());
  fresh.Load(store->Source());
  std::vector<float> loud = Steady(4800, 0.8f, 0.8f);
  used.Run(loud.data(), loud.data(), 4800);
  for (CProcessBlock* b : used.Blocks()) b->Reset();

  const std::vector<float> in = Talk(960, 3);
  std::vector<float> a(in.size()), b(in.size());
  used.boost.Process(in.data(), a.data(), 960);
  used.compress.Process(a.data(), a.data(), 960);
  fresh.boost.Process(in.data(), b.data(), 960);
  fresh.compress.Process(b.data(), b.data(), 960);
  EXPECT_EQ(a, b) << "boost and compressor forget the loud part";

  // The limiter's gain rises from 0 at its release rate: 50 ms here.
  std::vector<float> steady = Steady(480, 0.01f, 0.01f);
  used.limit.Process(steady.data(), steady.data(), 480);
  const float c = 1.0f - std::exp(-1.0f / (kRate * 50.0f / 1000.0f));
  EXPECT_FLOAT_EQ(steady[0], 0.01f * c);
  EXPECT_LT(steady[479 * 2], 0.01f * 0.2f);
  EXPECT_GT(steady[479 * 2], steady[240 * 2]);
}

// ---- Outside input: random parameters and hostile signals --------------------

std::vector<float> Hostile(uint32_t kind, uint32_t frames, std::mt19937& rng) {
  std::vector<float> buf(frames * kChannels, 0.0f);
  const uint32_t period = 2 + rng() % 200;
  for (uint32_t i = 0; i < buf.size(); ++i) {
    const uint32_t f = i / 2;
    switch (kind) {
      case 0: break;  // silence
      case 1: buf[i] = (f / period) % 2 ? 1.0f : -1.0f; break;  // full-scale square
      case 2: buf[i] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); break;
      default: {
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, 0.5f};
        buf[i] = odd[rng() % 5];
      }
    }
  }
  return buf;
}

int32_t RandomValue(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<int32_t>(rng());  // anything a DWORD holds
    case 1: return static_cast<int32_t>(rng() % 2001) - 1000;
    case 2: return static_cast<int32_t>(rng() % 241);
    default: return 0;
  }
}

TEST_P(DynamicsTest, RandomParametersAndHostileInputStayFiniteUnderTheCeiling) {
  std::mt19937 rng(20261216);
  const wchar_t* names[] = {L"Threshold", L"SoftKnee", L"Ratio", L"Attack", L"Release", L"RMS"};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    for (const wchar_t* subkey : {L"Boost", L"Compress"}) {
      store->CreateSubkey(subkey);
      for (const wchar_t* name : names) store->SetDword(subkey, name, RandomValue(rng));
    }
    Write(*store, L"Gain", {{L"GaindB", RandomValue(rng)}});
    // No attack time: the limiter holds its ceiling from the first frame.
    const int32_t threshold = static_cast<int32_t>(rng() % 1231) - 1000;
    Write(*store, L"Limit", {{L"Threshold", threshold}, {L"Attack", 0}, {L"Release", RandomValue(rng)}});
    const float rate = (rng() % 2) ? 48000.0f : 8000.0f;
    Chain chain;
    chain.Load(store->Source(), rate);
    const float ceiling = Linear(threshold / 10.0f) * (1.0f + 1e-5f);
    for (uint32_t kind = 0; kind < 4; ++kind) {
      std::vector<float> buf = Hostile(kind, 480, rng);
      chain.Run(buf.data(), buf.data(), 480);
      for (float v : buf) {
        ASSERT_TRUE(std::isfinite(v)) << "kind " << kind;
        ASSERT_LE(std::fabs(v), ceiling) << "kind " << kind;
      }
    }
  }
}

}  // namespace

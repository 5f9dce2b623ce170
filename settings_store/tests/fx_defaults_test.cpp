// First-run defaults from the endpoints' FX properties, as the device
// installation writes them into MMDevices.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_settings.h"
#include "fx_endpoints.h"
#include "fx_property_keys.h"
#include "render_settings.h"
#include "settings_test_support.h"

namespace {

// Every test starts and ends without the settings key or test endpoints, so the constructors under
// test find no stored record and build defaults.
class FxDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteSettingsKey();
    RemoveTestEndpoints();
    SetBothLoggingSwitches(-1);
  }
  void TearDown() override {
    RemoveTestEndpoints();
    DeleteSettingsKey();
  }
};

const wchar_t kMaker[] = L"Speakers (Zintor High Definition Audio)";

// An 8-byte value; the cases use it to show that only 4-byte values are read.
std::vector<uint8_t> Qword(uint64_t v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

struct CaptureCase {
  const char* name;
  std::vector<TestEndpoint> endpoints;
  bool written;
  CaptureSettingsRecord expected;  // magic stamped when written
};

// The record expected after defaults: magic stamped and every field not passed left zero.
CaptureSettingsRecord Capture(uint32_t features, uint32_t stillvox, uint32_t arrix2, uint32_t arrix3,
                              uint32_t wavecalm, int32_t beam, uint32_t micGain, uint32_t sysFx) {
  CaptureSettingsRecord r{};
  r.magic = VX_FILTERS_MAGIC;
  r.features = features;
  r.stillvox = stillvox;
  r.arrix2 = arrix2;
  r.arrix3 = arrix3;
  r.wavecalm = wavecalm;
  r.beamDirection = beam;
  r.micGain = micGain;
  r.sysFxDisabled = sysFx;
  return r;
}

}  // namespace

TEST_F(FxDefaults, CaptureEndpointsCombine) {
  const std::wstring a = TestEndpointName(L"a"), b = TestEndpointName(L"b");
  // Second case: features 0x13 | 0x4 = 0x17, micGain takes the later endpoint's 250 over 100, and
  // direction -30, system FX 1 and arrix2 1 come from the first endpoint because the second lacks
  // those keys.
  const CaptureCase cases[] = {
      {"bits OR across endpoints",
       {{a, kMaker, {{kFxNameCaptureFeatures, Dword(0x1)}, {kFxNameCaptureStillvox, Dword(1)}}},
        {b, kMaker, {{kFxNameCaptureFeatures, Dword(0xA)}, {kFxNameCaptureWavecalm, Dword(1)}}}},
       true, Capture(0xB, 1, 0, 0, 1, 0, 0, 0)},
      {"assigned fields: the last endpoint with the key wins",
       {{a, kMaker,
         {{kFxNameCaptureFeatures, Dword(0x13)}, {kFxNameCaptureBeamDirection, Dword(static_cast<uint32_t>(-30))},
          {kFxNameCaptureMicGain, Dword(100)}, {kFxNameDisableSysFx, Dword(1)}, {kFxNameCaptureArrix2, Dword(1)}}},
        {b, kMaker, {{kFxNameCaptureFeatures, Dword(0x4)}, {kFxNameCaptureMicGain, Dword(250)}}}},
       true, Capture(0x17, 0, 1, 0, 0, -30, 250, 1)},
      {"no features key: nothing from that endpoint",
       {{a, kMaker, {{kFxNameCaptureStillvox, Dword(1)}}}},
       false, {}},
      {"adapter name in another letter case",
       {{a, L"Microphone (zintor audio)", {{kFxNameCaptureFeatures, Dword(0x1)}}},
        {b, L"ZINTOR", {{kFxNameCaptureFeatures, Dword(0x2)}}}},
       false, {}},
      {"no adapter name", {{a, nullptr, {{kFxNameCaptureFeatures, Dword(0x1)}}}}, false, {}},
      {"an 8-byte value counts as absent",
       {{a, kMaker, {{kFxNameCaptureFeatures, Qword(0x1)}}},
        {b, kMaker, {{kFxNameCaptureFeatures, Dword(0x2)}, {kFxNameCaptureArrix2, Qword(1)},
                     {kFxNameCaptureMicGain, Dword(40)}}}},
       true, Capture(0x2, 0, 0, 0, 0, 0, 40, 0)},
      {"only the maker's endpoints",
       {{a, L"Realtek HD Audio", {{kFxNameCaptureFeatures, Dword(0x8)}}},
        {b, L"Mic Array (Zintor)", {{kFxNameCaptureFeatures, Dword(0x1)}}}},
       true, Capture(0x1, 0, 0, 0, 0, 0, 0, 0)},
  };
  // Key and endpoints are cleared per case, so no case reads the record stored by the one before.
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTestEndpoints();
    DeleteSettingsKey();
    WriteTestEndpoints(kCaptureEndpointsKey, c.endpoints);
    // With the second argument TRUE, as in every test here but ClientModeSendsTheDefaults, the
    // defaults are stored in the registry.
    CVXCaptureSettings settings(false, TRUE);
    CaptureSettingsRecord stored{};
    EXPECT_EQ(StoredCapture(&stored), c.written);
    // Unwritten cases expect an all-zero record, magic included.
    const CaptureSettingsRecord expected = c.written ? c.expected : CaptureSettingsRecord{};
    EXPECT_EQ(std::memcmp(&settings.m_record, &expected, sizeof expected), 0);  // held at once
    if (c.written) {
      EXPECT_EQ(std::memcmp(&stored, &expected, sizeof expected), 0);
    }
  }
}

TEST_F(FxDefaults, StoredRecordWithFeaturesIsLeftAlone) {
  // The endpoint offers 0xF, but the stored record with features 0x2 is kept as it is and not
  // rewritten.
  WriteTestEndpoints(kCaptureEndpointsKey, {{TestEndpointName(L"a"), kMaker, {{kFxNameCaptureFeatures, Dword(0xF)}}}});
  CaptureSettingsRecord rec = CaptureRecord(0x2);
  StoreCapture(rec);
  CVXCaptureSettings settings(false, TRUE);
  EXPECT_EQ(settings.m_record.features, 0x2u);
  CaptureSettingsRecord stored;
  ASSERT_TRUE(StoredCapture(&stored));
  EXPECT_EQ(stored.features, 0x2u);
}

// 0x21 carries MicGain (0x20), outside the allowed 0x11F, so no accepted record exists afterwards
// and the second constructor builds defaults again from the changed endpoint.
TEST_F(FxDefaults, RefusedDefaultsAreBuiltAgainByEveryConstructor) {
  const std::wstring a = TestEndpointName(L"a");
  WriteTestEndpoints(kCaptureEndpointsKey, {{a, kMaker, {{kFxNameCaptureFeatures, Dword(0x21)}}}});
  CVXCaptureSettings first(false, TRUE);
  EXPECT_EQ(first.m_record.features, 0x21u);  // kept in memory, refused by every reader
  WriteTestEndpoints(kCaptureEndpointsKey, {{a, kMaker, {{kFxNameCaptureFeatures, Dword(0x1)}}}});
  CVXCaptureSettings second(false, TRUE);
  EXPECT_EQ(second.m_record.features, 0x1u);
}

TEST_F(FxDefaults, RenderEndpoints) {
  const std::wstring a = TestEndpointName(L"a"), b = TestEndpointName(L"b");
  struct Case {
    const char* name;
    std::vector<TestEndpoint> endpoints;
    bool written;
    uint32_t features, stillvox, surround;
  };
  // Surround alone writes a record with features 0; in the fourth case surround combines to 0x8000
  // | 0x4000 = 0xC000, while stillvox from the first endpoint is dropped because that endpoint has
  // no features key.
  const Case cases[] = {
      {"features and stillvox OR across endpoints",
       {{a, kMaker, {{kFxNameRenderFeatures, Dword(0x1)}, {kFxNameRenderStillvox, Dword(1)}}},
        {b, kMaker, {{kFxNameRenderFeatures, Dword(0x2)}}}},
       true, 0x3, 1, 0},
      {"surround only", {{a, kMaker, {{kFxNameRenderSurround, Dword(0x8000)}}}}, true, 0, 0, 0x8000},
      {"stillvox needs the features key", {{a, kMaker, {{kFxNameRenderStillvox, Dword(1)}}}}, false, 0, 0, 0},
      {"surround from one, features from another",
       {{a, kMaker, {{kFxNameRenderSurround, Dword(0x8000)}, {kFxNameRenderStillvox, Dword(1)}}},
        {b, kMaker, {{kFxNameRenderFeatures, Dword(0x2)}, {kFxNameRenderSurround, Dword(0x4000)}}}},
       true, 0x2, 0, 0xC000},
      {"lower-case maker name", {{a, L"zintor", {{kFxNameRenderFeatures, Dword(0x3)}}}}, false, 0, 0, 0},
      {"an 8-byte features value", {{a, kMaker, {{kFxNameRenderFeatures, Qword(0x3)}}}}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTestEndpoints();
    DeleteSettingsKey();
    WriteTestEndpoints(kRenderEndpointsKey, c.endpoints);
    CVXRenderSettings settings(false, TRUE);
    RenderSettingsRecord stored{};
    ASSERT_EQ(StoredRender(&stored), c.written);
    if (!c.written) {
      EXPECT_EQ(settings.m_record.features, 0u);
      continue;
    }
    // The stored copy and the object's copy must both carry the magic and the combined values.
    for (const RenderSettingsRecord* r : {&stored, &settings.m_record}) {
      EXPECT_EQ(r->magic, VX_RENINFO_MAGIC);
      EXPECT_EQ(r->features, c.features);
      EXPECT_EQ(r->stillvox, c.stillvox);
      EXPECT_EQ(r->surroundFlags, c.surround);
    }
  }
}

// A stored record with features 0 does not stop the defaults: the second constructor ORs 0x4000
// into the loaded 0x8000, giving 0xC000, while the first object's copy still shows 0x8000.
TEST_F(FxDefaults, SurroundOnlyDefaultsRepeatOnTheNextConstructor) {
  const std::wstring a = TestEndpointName(L"a");
  WriteTestEndpoints(kRenderEndpointsKey, {{a, kMaker, {{kFxNameRenderSurround, Dword(0x8000)}}}});
  CVXRenderSettings first(false, TRUE);
  WriteTestEndpoints(kRenderEndpointsKey, {{a, kMaker, {{kFxNameRenderSurround, Dword(0x4000)}}}});
  CVXRenderSettings second(false, TRUE);  // features still 0: built again
  RenderSettingsRecord stored;
  ASSERT_TRUE(StoredRender(&stored));
  EXPECT_EQ(stored.surroundFlags, 0xC000u);  // ORed into the loaded record
  EXPECT_EQ(first.m_record.surroundFlags, 0x8000u);
}

// With FALSE, each constructor sends its defaults as one 136-byte packet to the test pipe server;
// afterwards no capture record is stored.
TEST_F(FxDefaults, ClientModeSendsTheDefaults) {
  WriteTestEndpoints(kCaptureEndpointsKey, {{TestEndpointName(L"a"), kMaker, {{kFxNameCaptureFeatures, Dword(0x5)}}}});
  WriteTestEndpoints(kRenderEndpointsKey, {{TestEndpointName(L"a"), kMaker, {{kFxNameRenderFeatures, Dword(0x3)}}}});
  CVXTestPipeServer server(false);
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  ASSERT_TRUE(server.WaitForMessages(2));
  const auto messages = server.Messages();
  // Expected packets are framed from each object's record in memory, capture first in construction
  // order.
  const SettingsPacket expected[2] = {MakeSettingsPacket(capture.m_record), MakeSettingsPacket(render.m_record)};
  EXPECT_EQ(capture.m_record.features, 0x5u);
  EXPECT_EQ(render.m_record.features, 0x3u);
  for (int i = 0; i < 2; ++i) {
    // Each message must be exactly one whole packet.
    ASSERT_EQ(messages[i].size(), sizeof(SettingsPacket));
    EXPECT_EQ(std::memcmp(messages[i].data(), &expected[i], sizeof(SettingsPacket)), 0);
  }
  CaptureSettingsRecord stored;
  EXPECT_FALSE(StoredCapture(&stored));
}

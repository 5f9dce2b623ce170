// The library where the settings service is not installed: the stored
// records still read, but no feature is offered, the filter is a failure,
// the version 0 and every write a failure.
#include <gtest/gtest.h>

#include <cstring>

#include "access_test_support.h"
#include "service_fixture.h"
#include "vxzl_access.h"

namespace {

const float kGains[VX_EQ_BANDS] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};

}  // namespace

TEST(AccessWithoutService, RecordsReadButNothingIsOffered) {
  DeleteServiceIfPresent();
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.stillvox = capture.arrix3 = capture.wavecalm = 1;
  capture.beamDirection = 31;
  RenderSettingsRecord render = BaselineRenderRecord();
  render.stillvox = render.eqEnabled = 1;
  StoreRecordDirectly(capture);
  StoreRecordDirectly(render);

  // The first call builds the objects, which load what is stored.
  EXPECT_TRUE(WaitUntil([] { return VXGetStillvox() == 1 && VXGetEQEnabled() == 1; }));
  EXPECT_EQ(VXGetArrix3(), 1);
  EXPECT_EQ(VXGetBeamDirection(), 31);
  EXPECT_EQ(VXGetRenderStillvox(), 1);
  for (size_t i = 0; i < kAvailabilityReads; ++i) EXPECT_EQ(kReads[i].read(), 0) << kReads[i].name;
  EXPECT_EQ(VXGetFilter(), VX_FAILURE);
  EXPECT_EQ(VXGetVersion(), 0);
}

// No service takes the records: each setter of an offered feature, with a
// value it allows, answers VX_FAILURE, and the stored records stay as they were.
TEST(AccessWithoutService, SettersOfOfferedFeaturesFailAndStoreNothing) {
  DeleteServiceIfPresent();
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.features = CaptureFeature::kAllowed;
  RenderSettingsRecord render = BaselineRenderRecord();
  render.features = RenderFeature::Stillvox | RenderFeature::EQ;
  ASSERT_TRUE(ArrangeRecords(&capture, &render));

  const struct {
    const char* name;
    int (*call)();
  } setters[] = {
      {"VXSetStillvox", [] { return VXSetStillvox(1); }},
      {"VXSetArrix2", [] { return VXSetArrix2(1); }},
      {"VXSetArrix3", [] { return VXSetArrix3(1); }},
      {"VXSetWavecalm", [] { return VXSetWavecalm(1); }},
      {"VXSetRenderStillvox", [] { return VXSetRenderStillvox(1); }},
      {"VXSetEQEnabled", [] { return VXSetEQEnabled(1); }},
      {"VXSetEQValues", [] { return VXSetEQValues(kGains); }},
      {"VXSetBeamDirection", [] { return VXSetBeamDirection(40); }},
      {"VXSetFilter", [] { return VXSetFilter(2); }},
  };
  for (const auto& setter : setters) EXPECT_EQ(setter.call(), VX_FAILURE) << setter.name;

  CaptureSettingsRecord storedCapture;
  RenderSettingsRecord storedRender;
  ASSERT_TRUE(ReadStoredRecord(&storedCapture));
  ASSERT_TRUE(ReadStoredRecord(&storedRender));
  EXPECT_EQ(std::memcmp(&storedCapture, &capture, sizeof capture), 0);
  EXPECT_EQ(std::memcmp(&storedRender, &render, sizeof render), 0);
}

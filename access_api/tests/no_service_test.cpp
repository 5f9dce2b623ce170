// The library where the settings service is not installed: the stored
// records still read, but no feature is offered, the filter is a failure
// and the version 0.
#include <gtest/gtest.h>

#include "access_test_support.h"
#include "service_fixture.h"
#include "vxzl_access.h"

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

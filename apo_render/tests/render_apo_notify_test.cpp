// The settings notify path end to end, in a program of its own: under Wine a
// settings object made after the process's first endpoint enumerator gets no
// key notifications, so it must be the process's only effect object.
#include <gtest/gtest.h>

#include <vector>

#include "audio_apo_gfx.h"
#include "render_apo_rig.h"
#include "settings_test_support.h"
#include "signals.h"

namespace {

void StoreEq(float gain1000Hz) {
  RenderSettingsRecord r = RenderRecord(RenderFeature::EQ);
  r.eqEnabled = 1;
  r.eqGains[5] = gain1000Hz;
  StoreRender(r);
}

// A stored change reaches the stream through the notify thread: new gains
// apply at the next buffer.
TEST(RenderApoNotify, StoredGainsReachTheNextBuffer) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  StoreEq(0.0f);
  {
    RenderApoRig rig;
    ASSERT_EQ(rig.Initialize(), S_OK);
    ASSERT_EQ(rig.Lock(1, 48000), S_OK);
    const std::vector<float> tone = vxscene::Tone(1000.0, 48000, 4800, 0.25);
    bool raised = false;
    for (int attempt = 0; attempt < 200 && !raised; ++attempt) {
      // Stored again now and then: a write before the notify thread has
      // armed its first notification is not reported.
      if (attempt % 20 == 0) StoreEq(6.0f);
      std::vector<float> x = tone;
      rig.Process(x, 4800);
      raised = vxscene::ToneAmplitude(x.data() + 2400, 2400, 1000.0, 48000) > 0.4;
      if (!raised) Sleep(10);
    }
    EXPECT_TRUE(raised);
  }
  StoreEq(0.0f);
  CoUninitialize();
}

}  // namespace

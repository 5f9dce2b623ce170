// The render effect under the audio-engine host: what the engine may call
// while a stream runs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "apo_stream.h"
#include "audio_apo_gfx.h"
#include "audio_media_type.h"
#include "fx_property_keys.h"
#include "settings_test_support.h"
#include "signals.h"
#include "twin_streams.h"

namespace {

constexpr UINT32 kPeriod = 480;

class RenderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    StoreCapture(CaptureRecord(0));
    StoreRender(RenderRecord(0));
  }
  void TearDown() override { CoUninitialize(); }

  // A new effect, initialised and locked at 48 kHz stereo.
  static std::unique_ptr<CVXApoStream> LockedStream(CVXAudioAPOGFX** object) {
    *object = vxcom::CreateObject<CVXAudioAPOGFX>();
    auto made = std::make_unique<CVXApoStream>(static_cast<IAudioProcessingObject*>(*object), L"{vx-render-test}");
    static_cast<IAudioProcessingObject*>(*object)->Release();
    made->FxStore().SetUInt32(PKEY_VXRender_Gain, 50);
    EXPECT_EQ(made->Initialize(), S_OK);
    const WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(2, 48000);
    UNCOMPRESSEDAUDIOFORMAT in, out;
    EXPECT_EQ(made->Negotiate(wave.Format, &in, &out), S_OK);
    EXPECT_EQ(made->Lock(in, out, kPeriod), S_OK);
    return made;
  }
};

}  // namespace

// The engine initialises a running effect again with another gain: refused,
// and the stream goes on as the one beside it that was left alone.
TEST_F(RenderHost, InitializeWhileLockedIsRefusedAndTheStreamGoesOnUnchanged) {
  CVXAudioAPOGFX* objects[2];
  std::unique_ptr<CVXApoStream> streams[2] = {LockedStream(&objects[0]), LockedStream(&objects[1])};
  constexpr uint64_t kPeriods = 100;
  const std::vector<float> noise = vxscene::Noise(2 * kPeriod * kPeriods, 3000.0, 9);
  HRESULT again = S_OK;
  const CVXTwinOutputs out = RunTwinStreamsInitializingSecond(
      *streams[0], *streams[1], kPeriod, noise, 2, kPeriods, 30,
      [](CVXMemoryPropertyStore& fx) { fx.SetUInt32(PKEY_VXRender_Gain, 250); }, &again);
  EXPECT_EQ(again, APOERR_APO_LOCKED);
  ASSERT_EQ(FirstDifference(out), noise.size());
  EXPECT_FLOAT_EQ(objects[1]->OutputGain(), 0.5f);
  EXPECT_TRUE(streams[1]->IsLocked());
}

// A call through the audio-engine host: the render effect plays the far end,
// its output goes through a small room into the microphones together with a
// near talker and noise, and the capture effect cancels the echo. Both
// effects run in this process over the real far-end pipe, one period every
// 10 ms, render before capture, as the audio engine runs them. The floors sit
// a few dB below the figures measured when they were set.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apo_stream.h"
#include "audio_apo_gfx.h"
#include "audio_engine.h"
#include "call_rig.h"
#include "capture_apo.h"
#include "echo_scene.h"
#include "settings_test_support.h"
#include "signals.h"
#include "stream_io.h"
#include "voice_scene.h"

namespace {

using vxcall::kPeriod;
using vxcall::kRate;

std::unique_ptr<CVXApoStream> MakeStream(IAudioProcessingObject* apo, const wchar_t* device) {
  std::unique_ptr<CVXApoStream> stream = vxcall::MakeCallStream(apo, device, 2);
  EXPECT_NE(stream, nullptr);
  return stream;
}

class RenderCaptureCall : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    StoreCapture([] {
      CaptureSettingsRecord r = CaptureRecord(CaptureFeature::Wavecalm);
      r.wavecalm = 1;
      return r;
    }());
    RenderSettingsRecord r = RenderRecord(RenderFeature::EQ);
    r.eqEnabled = 1;
    StoreRender(r);
  }
  void TearDown() override { CoUninitialize(); }
};

// Measured when set: ERLE 38.5 to 44.3 dB, near talker 2.3 to 5.3 dB lower, at rest
// and with every core busy; 25.6 to 30.7 dB on two cores that two busy loops
// share, where late answers were more often (Wine runs no thread at a
// real-time priority). The far end is on channel 0 alone, so a buffer whose
// answer is late and that played its own signal doubled the echo.
TEST_F(RenderCaptureCall, EchoIsCancelledAndTheNearTalkerKept) {
  std::unique_ptr<CVXApoStream> render = MakeStream(vxcom::CreateObject<CVXAudioAPOGFX>(), L"{vx-call-render}");
  std::unique_ptr<CVXApoStream> capture = MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}");
  ASSERT_TRUE(render && capture);
  const vxcall::Call call = vxcall::RunCall(render.get(), capture.get(), 14, 10.0);
  ASSERT_TRUE(call.ran);
  const vxcall::CallFigures figures = vxcall::MeasureCall(call, 10.0);
  ASSERT_TRUE(figures.aligned);
  ASSERT_GT(figures.talkFrames, 20u);
  const double erle = figures.erleDb;
  const double nearLoss = figures.nearLossDb;
  std::printf("call: ERLE %.1f dB after calibration, near talker %.1f dB lower in double talk\n", erle, nearLoss);
  RecordProperty("erle_db", std::to_string(erle));
  RecordProperty("near_loss_db", std::to_string(nearLoss));
  EXPECT_GT(erle, 20.0);
  EXPECT_LT(nearLoss, 8.0);
  for (UINT32 frames : call.renderFrames) ASSERT_EQ(frames, kPeriod);
}

// The render stream plays on, every period whole, while the capture side is
// absent, leaves and comes back; echo cancellation resumes once it is back.
// Measured over the last 3 s after the return: 42.1 to 42.8 dB at rest; 37.3
// to 40.3 dB with 10 and 16 busy loops on 8 cores, once 25.8 dB there, and
// 25.7 dB in a whole parallel test run beside two builds, where late answers
// are more often. A return calibrated out of step measured 6.6 to 10.5 dB.
TEST_F(RenderCaptureCall, TheRenderStreamPlaysOnWhileTheCaptureSideComesAndGoes) {
  const int seconds = 22;
  const std::vector<float> farEnd = vxscene::SpeechLikeFarEnd(kRate, seconds * kRate, 3000.0, 41);
  std::unique_ptr<CVXApoStream> render = MakeStream(vxcom::CreateObject<CVXAudioAPOGFX>(), L"{vx-call-render}");
  ASSERT_TRUE(render);
  vxscene::EchoLoop loop(vxscene::RoomEchoPath(kRate, 960, 0.5, 80.0, 45.0, 5));
  std::vector<float> played, mic, captured;
  std::vector<UINT32> frames;
  uint64_t at = 0;  // periods played so far

  // One stretch of the call: the render stream, and the capture stream when given.
  auto stretch = [&](CVXApoStream* capture, uint64_t periods) {
    CVXAudioEngine engine;
    engine.AddStream(
        render.get(), kPeriod,
        [&](uint64_t period, float* in, UINT32 n) {
          for (UINT32 i = 0; i < n; ++i) {
            in[2 * i] = in[2 * i + 1] = farEnd[(at + period) * kPeriod + i] / kSampleScale;
          }
          return BUFFER_VALID;
        },
        [&](uint64_t, const float* out, UINT32 n, APO_BUFFER_FLAGS) {
          frames.push_back(n);
          std::vector<float> left(n);
          for (UINT32 i = 0; i < n; ++i) left[i] = out[2 * i] * kSampleScale;
          played.insert(played.end(), left.begin(), left.end());
          loop.Play(left.data(), static_cast<int>(n));
        });
    if (capture != nullptr) {
      engine.AddStream(
          capture, kPeriod,
          [&](uint64_t, float* in, UINT32 n) {
            const std::vector<float> echo = loop.Hear(static_cast<int>(n));
            for (UINT32 i = 0; i < n; ++i) {
              mic.push_back(echo[i]);
              in[2 * i] = in[2 * i + 1] = echo[i] / kSampleScale;
            }
            return BUFFER_VALID;
          },
          [&](uint64_t, const float* out, UINT32 n, APO_BUFFER_FLAGS) {
            for (UINT32 i = 0; i < n; ++i) captured.push_back(out[2 * i] * kSampleScale);
          });
    } else {
      engine.AddStep([&](uint64_t) { loop.Hear(static_cast<int>(kPeriod)); });
    }
    EXPECT_TRUE(engine.Run(periods, true));
    at += periods;
  };

  stretch(nullptr, 200);  // no capture side yet
  {
    std::unique_ptr<CVXApoStream> capture = MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}");
    ASSERT_TRUE(capture);
    stretch(capture.get(), 500);
  }
  stretch(nullptr, 200);  // it has left
  mic.clear();
  captured.clear();
  std::unique_ptr<CVXApoStream> capture = MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}");
  ASSERT_TRUE(capture);
  stretch(capture.get(), 1300);

  ASSERT_EQ(frames.size(), static_cast<size_t>(at));
  for (size_t p = 0; p < frames.size(); ++p) ASSERT_EQ(frames[p], kPeriod) << "period " << p;
  // Alone, the render stream plays the far end as it is (all bands at 0 dB).
  for (size_t i = 0; i < 200 * kPeriod; ++i) ASSERT_NEAR(played[i], farEnd[i], 0.05f) << i;
  const int window = 3 * kRate;
  const double erle = vxscene::Erle(mic.data() + mic.size() - window, captured.data() + captured.size() - window,
                                    window);
  std::printf("call: ERLE %.1f dB after the capture side came back\n", erle);
  RecordProperty("erle_after_return_db", std::to_string(erle));
  EXPECT_GT(erle, 20.0);
}

}  // namespace

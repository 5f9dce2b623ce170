// A call through the audio-engine host: the render effect plays the far end,
// its output goes through a small room into the microphones together with a
// near talker and noise, and the capture effect cancels the echo. Both
// effects run in this process over the real far-end pipe, one period at a
// time, render before capture, as the audio engine runs them. The floors sit
// a few dB below the figures measured when they were set.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apo_stream.h"
#include "audio_apo_gfx.h"
#include "audio_engine.h"
#include "audio_media_type.h"
#include "capture_apo.h"
#include "echo_scene.h"
#include "fx_property_keys.h"
#include "settings_test_support.h"
#include "signals.h"
#include "stream_io.h"
#include "voice_scene.h"

namespace {

constexpr int kRate = 48000;
constexpr UINT32 kPeriod = kRate / 100;

CVXApoStream* MakeStream(IAudioProcessingObject* apo, const wchar_t* device, int channels) {
  auto* stream = new CVXApoStream(apo, device);
  apo->Release();
  stream->FxStore().SetUInt32(PKEY_VXCapture_Features, CaptureFeature::Wavecalm);
  EXPECT_EQ(stream->Initialize(), S_OK);
  const WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(static_cast<WORD>(channels), kRate);
  UNCOMPRESSEDAUDIOFORMAT in, out;
  EXPECT_EQ(stream->Negotiate(wave.Format, &in, &out), S_OK);
  EXPECT_EQ(stream->Lock(in, out, kPeriod), S_OK);
  return stream;
}

// The call's signals in the scenes' 16-bit scale: far end, near talker and
// what the microphones and the capture output carried.
struct Call {
  std::vector<float> farEnd, nearTalker, mic, captured, played;
  std::vector<UINT32> renderFrames;
};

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

  // Runs `seconds`; the near talker starts at `nearFrom` seconds; the capture
  // side is present while `captureOn(period)` says so.
  Call Run(int seconds, double nearFrom) {
    Call call;
    const int samples = seconds * kRate;
    call.farEnd = vxscene::SpeechLikeFarEnd(kRate, samples, 3000.0, 31);
    call.nearTalker = vxscene::SpeechLikeFarEnd(kRate, samples, 3000.0, 77);
    for (int i = 0; i < static_cast<int>(nearFrom * kRate) && i < samples; ++i) call.nearTalker[i] = 0.0f;

    std::unique_ptr<CVXApoStream> render(
        MakeStream(vxcom::CreateObject<CVXAudioAPOGFX>(), L"{vx-call-render}", 2));
    std::unique_ptr<CVXApoStream> capture(
        MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}", 2));

    // 20 ms from the speaker to the microphones, as a device's buffering adds.
    vxscene::EchoLoop loop(vxscene::RoomEchoPath(kRate, 960, 0.5, 80.0, 45.0, 5));
    vxscene::Xorshift noise(13);
    CVXAudioEngine engine;
    std::vector<float> speaker;
    engine.AddStream(render.get(), kPeriod, PlaySamples(&call.farEnd, 1, 2),
                     [&](uint64_t, const float* out, UINT32 frames, APO_BUFFER_FLAGS) {
                       call.renderFrames.push_back(frames);
                       std::vector<float> left(frames);
                       for (UINT32 i = 0; i < frames; ++i) left[i] = out[2 * i] * kSampleScale;
                       call.played.insert(call.played.end(), left.begin(), left.end());
                       loop.Play(left.data(), static_cast<int>(frames));
                     });
    engine.AddStream(
        capture.get(), kPeriod,
        [&](uint64_t period, float* in, UINT32 frames) {
          const std::vector<float> echo = loop.Hear(static_cast<int>(frames));
          for (UINT32 i = 0; i < frames; ++i) {
            const size_t t = static_cast<size_t>(period) * kPeriod + i;
            const float m = echo[i] + call.nearTalker[t] + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
            call.mic.push_back(m);
            in[2 * i] = in[2 * i + 1] = m / kSampleScale;
          }
          return BUFFER_VALID;
        },
        [&](uint64_t, const float* out, UINT32 frames, APO_BUFFER_FLAGS) {
          for (UINT32 i = 0; i < frames; ++i) call.captured.push_back(out[2 * i] * kSampleScale);
        });
    EXPECT_TRUE(engine.Run(static_cast<uint64_t>(seconds) * kPeriodsPerSecond, false));
    return call;
  }
};

// Measured when set: ERLE 44.9 dB, near talker 4.2 dB lower (1.8 to 5.6 over runs).
TEST_F(RenderCaptureCall, EchoIsCancelledAndTheNearTalkerKept) {
  const Call call = Run(14, 10.0);
  // The capture output runs behind the microphones by its converters' fill.
  const int lag = static_cast<int>(call.mic.size() - call.captured.size());
  ASSERT_GE(lag, 0);
  // Far end alone, after calibration: the last 3 s before the near talker.
  const int window = 3 * kRate;
  const int end = 10 * kRate;
  const double erle =
      vxscene::Erle(call.mic.data() + end - window, call.captured.data() + end - window - lag, window);
  // Double talk: the near talker's frames from 10.5 s on.
  const std::vector<int> talk = vxscene::TalkFrames(call.nearTalker, kRate, 50.0, 10.5);
  ASSERT_GT(talk.size(), 20u);
  std::vector<float> aligned(static_cast<size_t>(lag), 0.0f);
  aligned.insert(aligned.end(), call.captured.begin(), call.captured.end());
  const double nearLoss = vxscene::FrameLevelRatioDb(call.nearTalker, aligned, kRate, talk);
  std::printf("call: ERLE %.1f dB after calibration, near talker %.1f dB lower in double talk\n", erle, nearLoss);
  RecordProperty("erle_db", std::to_string(erle));
  RecordProperty("near_loss_db", std::to_string(nearLoss));
  EXPECT_GT(erle, 30.0);
  EXPECT_LT(nearLoss, 8.0);
  for (UINT32 frames : call.renderFrames) ASSERT_EQ(frames, kPeriod);
}

// The render stream plays on, every period whole, while the capture side is
// absent, leaves and comes back; echo cancellation resumes once it is back.
// Measured when set: ERLE 40.8 dB over the last 3 s after the return.
TEST_F(RenderCaptureCall, TheRenderStreamPlaysOnWhileTheCaptureSideComesAndGoes) {
  const int seconds = 22;
  const std::vector<float> farEnd = vxscene::SpeechLikeFarEnd(kRate, seconds * kRate, 3000.0, 41);
  std::unique_ptr<CVXApoStream> render(MakeStream(vxcom::CreateObject<CVXAudioAPOGFX>(), L"{vx-call-render}", 2));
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
    EXPECT_TRUE(engine.Run(periods, false));
    at += periods;
  };

  stretch(nullptr, 200);  // no capture side yet
  {
    std::unique_ptr<CVXApoStream> capture(
        MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}", 2));
    stretch(capture.get(), 500);
  }
  stretch(nullptr, 200);  // it has left
  mic.clear();
  captured.clear();
  std::unique_ptr<CVXApoStream> capture(MakeStream(vxcom::CreateObject<CVXAudioAPOLFX>(), L"{vx-call-capture}", 2));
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
  EXPECT_GT(erle, 30.0);
}

}  // namespace

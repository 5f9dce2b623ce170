/*
 * Puts one call through a render and a capture stream. MakeCallStream initialises and locks each
 * stream at 48 kHz float in 480-frame periods. RunCall adds the render stream to the engine before
 * the capture stream, and the two share one EchoLoop. Each period the render sink plays its left
 * channel into the loop, then the capture source hears the echo and adds the near talker and
 * noise. MeasureCall lines up the recorded signals to give ERLE and near-talker loss.
 */
#include "call_rig.h"

#include "audio_engine.h"
#include "audio_media_type.h"
#include "echo_scene.h"
#include "fx_property_keys.h"
#include "settings_records.h"
#include "signals.h"
#include "stream_io.h"
#include "voice_scene.h"

namespace vxcall {

std::unique_ptr<CVXApoStream> MakeCallStream(IAudioProcessingObject* apo, const wchar_t* device, int channels) {
  auto stream = std::make_unique<CVXApoStream>(apo, device);
  apo->Release();
  // The features are set before Initialize, so the APO reads Wavecalm when it starts.
  stream->FxStore().SetUInt32(PKEY_VXCapture_Features, CaptureFeature::Wavecalm);
  if (FAILED(stream->Initialize())) return nullptr;
  const WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(static_cast<WORD>(channels), kRate);
  UNCOMPRESSEDAUDIOFORMAT in, out;
  // The locked period is kPeriod, 480 frames or 10 ms.
  if (FAILED(stream->Negotiate(wave.Format, &in, &out)) || FAILED(stream->Lock(in, out, kPeriod))) return nullptr;
  return stream;
}

Call RunCall(CVXApoStream* render, CVXApoStream* capture, int seconds, double nearFrom) {
  Call call;
  // 14 s gives 672000 samples.
  const int samples = seconds * kRate;
  call.farEnd = vxscene::SpeechLikeFarEnd(kRate, samples, 3000.0, 31);
  call.nearTalker = vxscene::SpeechLikeFarEnd(kRate, samples, 3000.0, 77);
  // The near talker is silent until nearFrom: at 10 s the first 480000 samples are zeroed.
  for (int i = 0; i < static_cast<int>(nearFrom * kRate) && i < samples; ++i) call.nearTalker[i] = 0.0f;

  // 20 ms from the speaker to the microphones, as a device's buffering adds.
  vxscene::EchoLoop loop(vxscene::RoomEchoPath(kRate, 960, 0.5, 80.0, 45.0, 5));
  vxscene::Xorshift noise(13);
  CVXAudioEngine engine;
  // The far end is mono and is spread over the render stream's 2 input channels.
  engine.AddStream(render, kPeriod, PlaySamples(&call.farEnd, 1, 2),
                   [&](uint64_t, const float* out, UINT32 frames, APO_BUFFER_FLAGS) {
                     call.renderFrames.push_back(frames);
                     std::vector<float> left(frames);
                     // Only the left channel goes back to the 16-bit scale, to be recorded and
                     // played into the room.
                     for (UINT32 i = 0; i < frames; ++i) left[i] = out[2 * i] * kSampleScale;
                     call.played.insert(call.played.end(), left.begin(), left.end());
                     loop.Play(left.data(), static_cast<int>(frames));
                   });
  engine.AddStream(
      capture, kPeriod,
      [&](uint64_t period, float* in, UINT32 frames) {
        // Hear relies on the render sink having played this period already, which the order of
        // AddStream gives.
        const std::vector<float> echo = loop.Hear(static_cast<int>(frames));
        for (UINT32 i = 0; i < frames; ++i) {
          // The period index times 480 picks the near-talker sample, so period 2, frame 5 reads
          // sample 965.
          const size_t t = static_cast<size_t>(period) * kPeriod + i;
          // Noise is Unit() shifted by 0.5 and scaled by 20.
          const float m = echo[i] + call.nearTalker[t] + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
          call.mic.push_back(m);
          // The same microphone sample goes to both capture channels.
          in[2 * i] = in[2 * i + 1] = m / kSampleScale;
        }
        return BUFFER_VALID;
      },
      [&](uint64_t, const float* out, UINT32 frames, APO_BUFFER_FLAGS) {
        for (UINT32 i = 0; i < frames; ++i) call.captured.push_back(out[2 * i] * kSampleScale);
      });
  // In real time, as an audio engine runs: unpaced, the render side outruns
  // a capture side that a busy machine has delayed, and its held blocks
  // overflow into a new connection and a new calibration.
  call.ran = engine.Run(static_cast<uint64_t>(seconds) * kPeriodsPerSecond, true);
  return call;
}

CallFigures MeasureCall(const Call& call, double nearFrom) {
  CallFigures figures;
  // The capture output runs behind the microphones by its converters' fill.
  if (call.captured.size() > call.mic.size()) return figures;
  figures.aligned = true;
  // The lag is how many microphone samples have no capture output yet.
  const int lag = static_cast<int>(call.mic.size() - call.captured.size());
  const int window = 3 * kRate;
  const int end = static_cast<int>(nearFrom * kRate);
  // The ERLE window is the 3 s ending at nearFrom. At 10 s it takes microphone samples 336000 to
  // 480000, with capture shifted lag earlier. If that shift would start before 0, only aligned is
  // set.
  if (end - window - lag < 0) return figures;
  figures.erleDb =
      vxscene::Erle(call.mic.data() + end - window, call.captured.data() + end - window - lag, window);
  // Talk frames are counted from half a second after the near talker starts.
  const std::vector<int> talk = vxscene::TalkFrames(call.nearTalker, kRate, 50.0, nearFrom + 0.5);
  figures.talkFrames = talk.size();
  // Prefixing lag zeros puts capture sample t at the index of near-talker sample t.
  std::vector<float> aligned(static_cast<size_t>(lag), 0.0f);
  aligned.insert(aligned.end(), call.captured.begin(), call.captured.end());
  figures.nearLossDb = vxscene::FrameLevelRatioDb(call.nearTalker, aligned, kRate, talk);
  return figures;
}

}  // namespace vxcall

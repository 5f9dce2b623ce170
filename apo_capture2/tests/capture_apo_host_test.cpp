// The capture effect under the audio-engine host, at 48 kHz stereo: noise
// lowered by Stillvox, a side interferer lowered by either beam former, a
// switch changed through the settings service while it streams, silent and
// invalid buffers, an unsupported rate copied through, and the echo of a far
// end that arrives over the real pipe cancelled once calibration has ended,
// also after a re-lock. The floors sit a few dB below the figures measured
// when they were set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apo_stream.h"
#include "audio_engine.h"
#include "audio_media_type.h"
#include "capture_apo.h"
#include "echo_scene.h"
#include "far_end_test_client.h"
#include "fx_property_keys.h"
#include "mic_pair.h"
#include "settings_key.h"
#include "settings_test_support.h"
#include "signals.h"
#include "stream_io.h"
#include "twin_streams.h"
#include "voice_scene.h"

namespace {

constexpr int kRate = 48000;
constexpr UINT32 kPeriod = kRate / 100;

struct Switches {
  uint32_t stillvox, arrix2, arrix3, wavecalm;
};

CaptureSettingsRecord Stored(const Switches& s) {
  CaptureSettingsRecord rec = CaptureRecord(0x1F);
  rec.stillvox = s.stillvox;
  rec.arrix2 = s.arrix2;
  rec.arrix3 = s.arrix3;
  rec.wavecalm = s.wavecalm;
  return rec;
}

class CaptureHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DeleteSettingsKey();
  }
  void TearDown() override {
    stream.reset();
    DeleteSettingsKey();
    CoUninitialize();
  }

  // The effect offering every feature with the stored switches, initialised
  // by the host and locked at `rate`, stereo.
  CVXApoStream& Make(const Switches& s, float rate = kRate) {
    stream.reset();
    StoreCapture(Stored(s));
    stream = NewStream(&apo);
    EXPECT_EQ(stream->Initialize(), S_OK);
    Relock(rate);
    return *stream;
  }
  // A new effect offering every feature on a stream not yet initialised.
  static std::unique_ptr<CVXApoStream> NewStream(CVXAudioAPOLFX** object) {
    *object = vxcom::CreateObject<CVXAudioAPOLFX>();
    auto made = std::make_unique<CVXApoStream>(static_cast<IAudioProcessingObject*>(*object), L"{vx-capture-test}");
    static_cast<IAudioProcessingObject*>(*object)->Release();
    made->FxStore().SetUInt32(PKEY_VXCapture_Features, 0x1F);
    return made;
  }
  void Relock(float rate) { Relock(*stream, rate); }
  static void Relock(CVXApoStream& s, float rate) {
    if (s.IsLocked()) {
      ASSERT_EQ(s.Unlock(), S_OK);
    }
    const WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(2, static_cast<DWORD>(rate));
    UNCOMPRESSEDAUDIOFORMAT in, out;
    ASSERT_EQ(s.Negotiate(wave.Format, &in, &out), S_OK);
    ASSERT_EQ(s.Lock(in, out, PeriodFrames(in.fFramesPerSecond)), S_OK);
  }

  // 16-bit-scale stereo through the host; channel 0 of what came out.
  std::vector<float> Run(const std::vector<float>& stereo16) {
    std::vector<float> out;
    CVXAudioEngine engine;
    engine.AddStream(stream.get(), kPeriod, PlaySamples(&stereo16, 2, 2), RecordSamples(&out, 2));
    EXPECT_TRUE(engine.Run(stereo16.size() / (2 * kPeriod), false));
    return vxscene::Channel(out, 2, 0, static_cast<int>(out.size() / 2));
  }

  CVXTestPipeServer service{true};
  CVXAudioAPOLFX* apo = nullptr;  // owned by the stream
  std::unique_ptr<CVXApoStream> stream;
};

// The period in which a settings watcher of the test's own heard Stillvox go off.
struct Heard {
  std::atomic<uint64_t>* now;
  std::atomic<uint64_t> at{~0ull};
};

void VX_STDCALL OnHeard(int code, int value, void* user) {
  auto* heard = static_cast<Heard*>(user);
  if (code == CaptureChangeCode::Stillvox && value == 0) heard->at = heard->now->load();
}

}  // namespace

// Measured: 17.6 dB lower in the pauses; speech 0.5 dB lower.
TEST_F(CaptureHostTest, StillvoxLowersTheNoiseInSpeechPauses) {
  const int samples = 6 * kRate;
  const vxscene::NoisySpeech scene = vxscene::MakeNoisySpeech(kRate, samples, 3000.0, 300.0, 21);
  std::vector<float> in(2 * static_cast<size_t>(samples));
  vxscene::PutChannel(scene.mix, 2, 0, in);
  vxscene::PutChannel(scene.mix, 2, 1, in);
  Make({1, 0, 0, 0});
  const std::vector<float> out = Run(in);
  const std::vector<int> pauses = vxscene::PauseFrames(scene.speech, kRate, 100.0, 3.0);
  const std::vector<int> talk = vxscene::TalkFrames(scene.speech, kRate, 50.0, 3.0);
  ASSERT_GT(pauses.size(), 20u);
  const double attenuation = vxscene::FrameLevelRatioDb(scene.mix, out, kRate, pauses);
  const double speechLoss = vxscene::FrameLevelRatioDb(scene.mix, out, kRate, talk);
  std::printf("Stillvox: noise %.1f dB lower in pauses, speech %.1f dB lower\n", attenuation, speechLoss);
  RecordProperty("pause_attenuation_db", std::to_string(attenuation));
  EXPECT_GT(attenuation, 14.0);
  EXPECT_LT(speechLoss, 3.0);
}

struct BeamCase {
  const char* name;
  Switches switches;
  int seconds;
  double floorDb;
};

class CaptureBeamTest : public CaptureHostTest, public ::testing::WithParamInterface<BeamCase> {};

// The side source six samples (125 us) later at the right microphone.
// Measured: Arrix3 37.0 dB, Arrix2 5.9 dB below the same noise from the front.
TEST_P(CaptureBeamTest, ASideInterfererComesOutBelowTheSameFromTheFront) {
  const BeamCase& c = GetParam();
  const std::vector<float> source = vxscene::Noise(c.seconds * kRate, 3000.0, 23);
  Make(c.switches);
  const std::vector<float> frontOut = Run(vxscene::MicPair(source, 0.0));
  Make(c.switches);
  const std::vector<float> sideOut = Run(vxscene::MicPair(source, 6.0));
  const double attenuation = vxscene::SideAttenuationDb(frontOut, sideOut, c.seconds * kRate * 3 / 4);
  std::printf("%s: side noise %.1f dB below the front\n", c.name, attenuation);
  RecordProperty("side_attenuation_db", std::to_string(attenuation));
  EXPECT_GT(attenuation, c.floorDb);
}

INSTANTIATE_TEST_SUITE_P(Beams, CaptureBeamTest,
                         ::testing::Values(BeamCase{"Arrix3", {0, 0, 1, 0}, 2, 30.0},
                                           BeamCase{"Arrix2", {0, 1, 0, 0}, 8, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// In real time: the period in which the test's own settings watcher hears of
// the change, the period before whose call the effect's own settings thread
// has handed it to the engine, and the first period whose call sees the new
// switch. The effect's promise is that call: the next one. When its settings
// thread runs is the scheduler's, so the two threads are compared only by
// the figures printed (two busy cores have seen them two periods apart).
TEST_F(CaptureHostTest, SwitchChangedThroughTheServiceReachesTheRunningEffectWithinAPeriod) {
  Make({1, 0, 0, 0});
  std::atomic<uint64_t> now{0};
  Heard heard{&now};
  CVXCaptureSettings watcher(true, FALSE);
  watcher.RegisterCallback(OnHeard, &heard);
  CVXCaptureSettings client(false, FALSE);
  uint64_t handed = ~0ull;
  uint64_t reached = ~0ull;
  const std::vector<float> noise = vxscene::Noise(2 * 150 * kPeriod, 600.0, 5);
  std::vector<float> out;
  CVXAudioEngine engine;
  engine.AddStep([&](uint64_t period) {
    now = period;
    if (period == 50) {
      CaptureSettingsRecord rec = Stored({0, 0, 0, 0});
      EXPECT_TRUE(client.WriteRegistry(&rec));
    }
    if (handed == ~0ull && apo->Engine().stillvoxRequest.load() == 0) handed = period;
  });
  engine.AddStream(stream.get(), kPeriod, PlaySamples(&noise, 2, 2), RecordSamples(&out, 2));
  engine.AddStep([&](uint64_t period) {
    if (reached == ~0ull && apo->Engine().stillvox == 0) reached = period;
  });
  ASSERT_TRUE(engine.Run(150, true));
  watcher.StopCallbacks();
  ASSERT_NE(heard.at.load(), ~0ull) << "the change was stored and reported";
  ASSERT_NE(handed, ~0ull) << "the effect's settings heard the change";
  ASSERT_NE(reached, ~0ull) << "the effect took the change";
  std::printf("notified in period %llu, handed to the engine before period %llu, in force in period %llu\n",
              static_cast<unsigned long long>(heard.at.load()), static_cast<unsigned long long>(handed),
              static_cast<unsigned long long>(reached));
  EXPECT_LE(reached, handed);
  EXPECT_EQ(apo->GetState().stillvox, 0);
}

TEST_F(CaptureHostTest, SilentAndInvalidBuffers) {
  Make({1, 0, 0, 0});
  const std::vector<APO_BUFFER_FLAGS> schedule = {BUFFER_VALID, BUFFER_SILENT, BUFFER_INVALID};
  std::vector<APO_BUFFER_FLAGS> flags;
  std::vector<UINT32> frames;
  CVXAudioEngine engine;
  engine.AddStream(
      stream.get(), kPeriod,
      [&](uint64_t period, float* samples, UINT32 n) {
        for (UINT32 i = 0; i < 2 * n; ++i) samples[i] = 0.1f;
        return schedule[period % 3];
      },
      [&](uint64_t, const float*, UINT32 n, APO_BUFFER_FLAGS f) {
        flags.push_back(f);
        frames.push_back(n);
      });
  ASSERT_TRUE(engine.Run(30, false));
  for (size_t p = 0; p < flags.size(); ++p) {
    switch (schedule[p % 3]) {
      case BUFFER_SILENT:
        EXPECT_EQ(flags[p], BUFFER_SILENT) << p;
        EXPECT_EQ(frames[p], kPeriod) << p;
        break;
      case BUFFER_INVALID:
        EXPECT_EQ(flags[p], BUFFER_INVALID) << p << ": left alone";
        EXPECT_EQ(frames[p], 0u) << p;
        break;
      default:
        EXPECT_EQ(flags[p], BUFFER_VALID) << p;
        EXPECT_LE(frames[p], kPeriod) << p;
    }
  }
}

TEST_F(CaptureHostTest, RateAbove192kHzCopiesThroughAndTheNext48kHzLockProcesses) {
  Make({1, 0, 0, 0}, 384000.0f);
  const std::vector<float> tone = vxscene::Noise(2 * 3840 * 20, 3000.0, 3);
  std::vector<float> out;
  {
    CVXAudioEngine engine;
    engine.AddStream(stream.get(), 3840, PlaySamples(&tone, 2, 2), RecordSamples(&out, 2));
    ASSERT_TRUE(engine.Run(20, false));
  }
  ASSERT_EQ(out.size(), tone.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], tone[i], 0.01f) << i;
  EXPECT_EQ(apo->GetState().effectsEnabled, 1) << "the endpoint's switch is not the format's";
  EXPECT_EQ(apo->Engine().nearRateRequest.load(), 0);
  Relock(48000.0f);
  EXPECT_EQ(apo->Engine().nearRateRequest.load(), 48000);
  const std::vector<float> noise = vxscene::Noise(2 * kPeriod * 100, 3000.0, 4);
  out.clear();
  CVXAudioEngine engine;
  engine.AddStream(stream.get(), kPeriod, PlaySamples(&noise, 2, 2), RecordSamples(&out, 2));
  ASSERT_TRUE(engine.Run(100, false));
  EXPECT_GT(apo->Engine().internalRate, 0) << "the engine runs again";
  double diff = 0.0;
  for (size_t i = 0; i < std::min(out.size(), noise.size()); ++i) diff += std::fabs(out[i] - noise[i]);
  EXPECT_GT(diff, 1000.0) << "processed, not copied";
}

// The far end sent over the pipe by the tests' own client in a step before
// the capture stream's, played through a small room into both microphones
// 20 ms later (the output and input buffering of a real device).
class PipeEcho {
 public:
  PipeEcho() : loop(vxscene::RoomEchoPath(kRate, 960, 0.5, 80.0, 45.0, 5)) {}

  bool Connect() { return client.Open() && client.SendHeader(kRate); }

  void Add(CVXAudioEngine& engine, CVXApoStream* stream, const std::vector<float>* far16) {
    engine.AddStep([this, far16](uint64_t period) {
      std::vector<float> block(far16->begin() + static_cast<long>(period * kPeriod),
                               far16->begin() + static_cast<long>((period + 1) * kPeriod));
      for (float& v : block) v /= kSampleScale;
      std::vector<float> answer;
      failed = failed || client.Exchange(block, &answer) < 1;
      for (float& v : answer) v *= kSampleScale;
      loop.Play(answer.data(), static_cast<int>(answer.size()));
    });
    engine.AddStream(
        stream, kPeriod,
        [this](uint64_t, float* samples, UINT32 n) {
          const std::vector<float> echo = loop.Hear(static_cast<int>(n));
          for (UINT32 i = 0; i < n; ++i) {
            const float m = echo[i] + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
            mic.push_back(m);
            samples[2 * i] = samples[2 * i + 1] = m / kSampleScale;
          }
          return BUFFER_VALID;
        },
        RecordSamples(&outStereo, 2));
  }

  double Erle(double seconds) const {
    const std::vector<float> out = vxscene::Channel(outStereo, 2, 0, static_cast<int>(outStereo.size() / 2));
    const int window = static_cast<int>(seconds * kRate);
    return vxscene::Erle(mic.data() + mic.size() - window, out.data() + out.size() - window, window);
  }

  FarEndTestClient client;
  vxscene::EchoLoop loop;
  vxscene::Xorshift noise{13};
  std::vector<float> mic, outStereo;
  bool failed = false;
};

// Measured: 16.6 dB over the last 3 s after the first calibration (from the
// default delay) and 16.5 to 16.6 dB after a re-lock (calibrating from the delay
// measured before), with every core of the machine busy.
TEST_F(CaptureHostTest, EchoOfTheFarEndIsCancelledAfterCalibrationAndAfterARelock) {
  constexpr int kSeconds = 10;
  const std::vector<float> farSignal = vxscene::SpeechLikeFarEnd(kRate, kSeconds * kRate, 3000.0, 31);
  Make({0, 0, 0, 1});
  const struct {
    const char* phase;
    double floorDb;
  } phases[] = {{"after calibration", 14.0}, {"after a re-lock", 14.0}};
  for (const auto& [phase, floorDb] : phases) {
    PipeEcho scene;
    ASSERT_TRUE(scene.Connect()) << phase;
    CVXAudioEngine engine;
    scene.Add(engine, stream.get(), &farSignal);
    // In real time: unpaced, how far the stream runs ahead of the echo
    // channels' workers, and so the figure, follows the machine's load.
    ASSERT_TRUE(engine.Run(kSeconds * kPeriodsPerSecond, true));
    ASSERT_FALSE(scene.failed) << phase;
    EXPECT_EQ(apo->Engine().EchoLeft()->overflow.load(), 0) << phase;
    ASSERT_NE(apo->Engine().EchoLeft(), nullptr);
    EXPECT_EQ(apo->Engine().EchoLeft()->calibrating.load(), 0) << phase;
    const double erle = scene.Erle(3.0);
    std::printf("ERLE %.1f dB %s\n", erle, phase);
    RecordProperty(std::string("erle_db ") + phase, std::to_string(erle));
    EXPECT_GT(erle, floorDb) << phase;
    Relock(kRate);
  }
}

// The engine initialises a running effect again, its endpoint now offering
// nothing: refused, and the stream goes on as the one beside it that was left
// alone. Slow mode from the start keeps both out of the CPU meter's choice.
TEST_F(CaptureHostTest, InitializeWhileLockedIsRefusedAndTheStreamGoesOnUnchanged) {
  StoreCapture(Stored({1, 0, 0, 0}));
  CVXAudioAPOLFX* objects[2];
  std::unique_ptr<CVXApoStream> streams[2] = {NewStream(&objects[0]), NewStream(&objects[1])};
  for (auto& s : streams) {
    s->FxStore().SetUInt32(PKEY_VXCapture_SlowMode, 1);
    ASSERT_EQ(s->Initialize(), S_OK);
    Relock(*s, kRate);
  }
  constexpr uint64_t kPeriods = 200;
  const std::vector<float> noise = vxscene::Noise(2 * kPeriod * kPeriods, 3000.0, 8);
  HRESULT again = S_OK;
  const CVXTwinOutputs out = RunTwinStreamsInitializingSecond(
      *streams[0], *streams[1], kPeriod, noise, 2, kPeriods, 50,
      [](CVXMemoryPropertyStore& fx) { fx.SetUInt32(PKEY_VXCapture_Features, 0); }, &again);
  EXPECT_EQ(again, APOERR_APO_LOCKED);
  ASSERT_EQ(FirstDifference(out), noise.size());
  EXPECT_EQ(objects[1]->GetState().stillvox, 1);
  EXPECT_TRUE(streams[1]->IsLocked());
}

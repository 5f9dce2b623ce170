#include "audio_apo_gfx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "signals.h"
#include "voice_scene.h"
#include "far_end_test_server.h"
#include "fx_endpoints.h"
#include "fx_property_keys.h"
#include "graphic_eq.h"
#include "noisy_talkers.h"
#include "render_apo_rig.h"
#include "settings_test_support.h"

namespace {

constexpr PROPERTYKEY kDisableSysFx = {{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}},
                                       5};
constexpr float kUntouched = -7.0f;

std::vector<float> Programme(int frames, int channels, uint32_t seed) {
  std::vector<float> x = vxscene::Noise(frames * channels, 0.3, seed);
  return x;
}

// What a buffer of `channels` plays while a capture side is connected but its
// answer has not come: the mono block it sent, on channels 0 and 1.
std::vector<float> SentBlock(const std::vector<float>& x, int channels) {
  if (channels < 2) return x;
  std::vector<float> played(x.size(), 0.0f);
  for (size_t f = 0; f + static_cast<size_t>(channels) <= x.size(); f += static_cast<size_t>(channels)) {
    played[f] = played[f + 1] = (x[f] + x[f + 1]) * 0.5f;
  }
  return played;
}

// No answer played: the buffer's own signal (no capture side) or the block
// it sent.
bool Unanswered(const std::vector<float>& x, const std::vector<float>& original, int channels) {
  return x == original || x == SentBlock(original, channels);
}

// Every test starts with records that offer nothing. They are overwritten,
// not deleted: a settings object's notify thread keeps watching the key it
// opened.
class RenderApo : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    StoreCaptureFeatures(0);
    StoreRenderRecord(0, 0, 0);
  }
  void TearDown() override { CoUninitialize(); }
  static void StoreCaptureFeatures(uint32_t features) { StoreCapture(CaptureRecord(features)); }
  static void StoreRenderRecord(uint32_t features, uint32_t eqEnabled, uint32_t stillvox, float gain5 = 0.0f) {
    RenderSettingsRecord r = RenderRecord(features);
    r.eqEnabled = eqEnabled;
    r.stillvox = stillvox;
    r.eqGains[5] = gain5;
    StoreRender(r);
  }
};

TEST_F(RenderApo, InitializeChecksItsArguments) {
  RenderApoRig rig;
  APOInitSystemEffects init = {};
  EXPECT_EQ(rig.apo->Initialize(sizeof init, nullptr), E_INVALIDARG);
  EXPECT_EQ(rig.apo->Initialize(0, reinterpret_cast<BYTE*>(&init)), E_POINTER);
  EXPECT_EQ(rig.apo->Initialize(40, reinterpret_cast<BYTE*>(&init)), E_INVALIDARG);
  EXPECT_EQ(rig.Initialize(), S_OK);
}

struct GainCase {
  uint32_t percent;
  float gain;
};

TEST_F(RenderApo, OutputGainComesFromTheFxStoreWithinItsRange) {
  const GainCase cases[] = {{2, 1.0f}, {3, 0.03f}, {250, 2.5f}, {4000, 40.0f}, {4001, 1.0f}};
  for (const GainCase& c : cases) {
    RenderApoRig rig;
    rig.fx->SetUInt32(PKEY_VXRender_Gain, c.percent);
    ASSERT_EQ(rig.Initialize(), S_OK);
    EXPECT_FLOAT_EQ(rig.apo->OutputGain(), c.gain) << c.percent;
  }
  RenderApoRig mistyped;
  mistyped.fx->SetString(PKEY_VXRender_Gain, L"250");
  mistyped.fx->SetString(kDisableSysFx, L"1");
  ASSERT_EQ(mistyped.Initialize(), S_OK);
  EXPECT_EQ(mistyped.apo->OutputGain(), 1.0f);
  EXPECT_EQ(mistyped.apo->EffectsEnabled(), 1);
}

TEST_F(RenderApo, FeaturesOutsideTheRenderSetCountAsNone) {
  RenderApoRig rig;
  rig.fx->SetUInt32(PKEY_VXRender_Features, 4);
  rig.fx->SetUInt32(kDisableSysFx, 1);
  ASSERT_EQ(rig.Initialize(), S_OK);
  EXPECT_EQ(rig.apo->FxFeatures(), 0u);
  EXPECT_EQ(rig.apo->EffectsEnabled(), 0);
}

// The record is brought in line with the endpoint's features only when the
// features value was read and differs from the record's.
struct SyncCase {
  bool featuresStored;
  uint32_t fxFeatures;
  uint32_t recordFeatures;
  size_t writes;
  uint32_t stillvoxWritten;
};

TEST_F(RenderApo, RecordFeaturesFollowTheEndpointOnlyWhenItsValueWasRead) {
  const SyncCase cases[] = {
      {false, 0, 0x3, 0, 0},  // no features value: the record keeps its features
      {true, 0x3, 0x3, 0, 0},  // already in line
      {true, 0x2, 0x0, 2, 0},  // no noise filter without its feature
      {true, 0x3, 0x0, 2, 1},
  };
  for (const SyncCase& c : cases) {
    StoreRenderRecord(c.recordFeatures, 1, 0);
    CVXTestPipeServer service(false);
    RenderApoRig rig;
    if (c.featuresStored) rig.fx->SetUInt32(PKEY_VXRender_Features, c.fxFeatures);
    rig.fx->SetUInt32(PKEY_VXRender_Stillvox, 1);
    ASSERT_EQ(rig.Initialize(), S_OK);
    if (c.writes == 0) {
      Sleep(100);
      EXPECT_TRUE(service.Messages().empty()) << c.fxFeatures;
      continue;
    }
    ASSERT_TRUE(service.WaitForMessages(c.writes));
    const auto messages = service.Messages();
    ASSERT_EQ(messages.size(), c.writes);
    for (size_t i = 0; i < messages.size(); ++i) {
      SettingsPacket packet;
      ASSERT_EQ(messages[i].size(), sizeof packet);
      std::memcpy(&packet, messages[i].data(), sizeof packet);
      RenderSettingsRecord written;
      std::memcpy(&written, packet.payload, sizeof written);
      EXPECT_EQ(written.features, c.fxFeatures);
      EXPECT_EQ(written.eqEnabled, 1u);
      if (i == 1) {
        EXPECT_EQ(written.stillvox, c.stillvoxWritten);
        EXPECT_EQ(written.spare56, 0u);
      }
    }
  }
}

TEST_F(RenderApo, LockBuildsTheEqualizerAndSetsTheStageForTheStream) {
  StoreRenderRecord(RenderFeature::Stillvox | RenderFeature::EQ, 1, 1);
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  EXPECT_EQ(rig.apo->Channels(), 2);
  EXPECT_EQ(rig.apo->SampleRate(), 48000);
  EXPECT_NE(rig.apo->Eq().Slot(1), nullptr);
  EXPECT_EQ(rig.apo->Eq().Slot(2), nullptr);
  EXPECT_EQ(rig.apo->NoiseFilter().rateRequest.load(), 48000);
  EXPECT_EQ(rig.apo->NoiseFilter().channelsRequest.load(), 2);
  EXPECT_EQ(rig.apo->NoiseFilter().enableRequest.load(), 1);
  EXPECT_EQ(rig.apo->EqOn(), 1);

  // Outside the stage's range the equalizer is still built, and the stage
  // passes the stream through.
  ASSERT_EQ(rig.Lock(2, 192000), S_OK);
  EXPECT_EQ(rig.apo->Eq().Slot(0)->sampleRate, 192000.0f);
  std::vector<float> x = Programme(1920, 2, 3);
  const std::vector<float> original = x;
  ASSERT_EQ(rig.Process(x, 1920), 1920u);
  EXPECT_EQ(x, original);
}

// The noise filter on a stream it filters, through APOProcess: speech in
// steady noise on channels 0 and 1, each its own talker, comes out with the
// noise in its pauses lower and its talk spurts kept; channel 2 is not
// filtered. Switched off, the stream is its input.
// Measured when set: noise 19.3 and 19.6 dB lower, talk 1.2 dB lower.
TEST_F(RenderApo, TheNoiseFilterLowersTheNoiseInSpeechPauses) {
  const int rate = 48000;
  const int frames = 6 * rate;
  const UINT32 period = rate / 100;
  NoisyTalkers talkers = MakeNoisyTalkers(rate, frames, 3);
  std::vector<float>& in = talkers.stream;
  vxscene::PutChannel(vxscene::Noise(frames, 0.01, 93), 3, 2, in);
  for (uint32_t stillvox : {1u, 0u}) {
    StoreRenderRecord(RenderFeature::Stillvox, 0, stillvox);
    RenderApoRig rig;
    ASSERT_EQ(rig.Initialize(), S_OK);
    ASSERT_EQ(rig.Lock(3, rate), S_OK);
    ASSERT_EQ(rig.apo->NoiseFilterOn(), static_cast<int32_t>(stillvox));
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += 3 * period) {
      std::vector<float> x(in.begin() + static_cast<std::ptrdiff_t>(at),
                           in.begin() + static_cast<std::ptrdiff_t>(at + 3 * period));
      ASSERT_EQ(rig.Process(x, period), period);
      out.insert(out.end(), x.begin(), x.end());
    }
    if (stillvox == 0) {
      EXPECT_EQ(out, in);
      continue;
    }
    ExpectNoiseFilteredOnBothTalkers(talkers, out, rate, 3);
    EXPECT_EQ(vxscene::Channel(out, 3, 2, frames), vxscene::Channel(in, 3, 2, frames));
  }
}

TEST_F(RenderApo, SwitchesNeedTheirFeatureAtLockButFollowLaterChanges) {
  StoreRenderRecord(RenderFeature::Stillvox, 1, 0);
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  EXPECT_EQ(rig.apo->EqOn(), 0);
  CVXAudioAPOGFX::OnSettingsChanged(RenderChangeCode::EQEnabled, 1, static_cast<CVXAudioAPOGFX*>(rig.apo));
  EXPECT_EQ(rig.apo->EqOn(), 1);
  CVXAudioAPOGFX::OnSettingsChanged(RenderChangeCode::Stillvox, 1, static_cast<CVXAudioAPOGFX*>(rig.apo));
  EXPECT_EQ(rig.apo->NoiseFilterOn(), 1);
  EXPECT_EQ(rig.apo->NoiseFilter().enableRequest.load(), 1);
}

TEST_F(RenderApo, OnlyTheSysFxSwitchIsFollowedFromTheEndpoint) {
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  rig.fx->SetUInt32(kDisableSysFx, 1);
  EXPECT_EQ(rig.apo->OnPropertyValueChanged(L"any", PKEY_VXRender_Gain), S_OK);
  EXPECT_EQ(rig.apo->EffectsEnabled(), 1);
  EXPECT_EQ(rig.apo->OnPropertyValueChanged(L"any", kDisableSysFx), S_OK);
  EXPECT_EQ(rig.apo->EffectsEnabled(), 0);
}

TEST_F(RenderApo, SilentAndInvalidBuffersAreNotTouched) {
  FarEndTestServer capture(FarEndTestServer::Echo);
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  std::vector<float> in = Programme(480, 2, 1), out(960, kUntouched);
  EXPECT_EQ(rig.ProcessInto(in, out, 480, BUFFER_SILENT), 480u);
  EXPECT_EQ(rig.lastOutput.u32BufferFlags, BUFFER_SILENT);
  EXPECT_EQ(out, std::vector<float>(960, kUntouched));

  rig.ProcessInto(in, out, 480, BUFFER_INVALID);
  EXPECT_EQ(rig.lastOutput.u32ValidFrameCount, 0u);
  EXPECT_EQ(rig.lastOutput.u32BufferFlags, BUFFER_INVALID);
  Sleep(50);
  EXPECT_TRUE(capture.Headers().empty());
}

TEST_F(RenderApo, EffectsOffApplyOnlyTheGain) {
  FarEndTestServer capture(FarEndTestServer::Echo);
  StoreRenderRecord(RenderFeature::EQ, 1, 0, 6.0f);
  RenderApoRig rig;
  rig.fx->SetUInt32(kDisableSysFx, 1);
  rig.fx->SetUInt32(PKEY_VXRender_Gain, 200);
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  std::vector<float> in = Programme(480, 2, 2), out(960, kUntouched);
  const std::vector<float> original = in;
  EXPECT_EQ(rig.ProcessInto(in, out, 480), 480u);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], 2.0f * original[i]);
  }
  Sleep(50);
  EXPECT_TRUE(capture.Headers().empty());
}

// Without a capture side the stream is the equalized input, every buffer.
TEST_F(RenderApo, WithoutACaptureSideThePlaysItsOwnSignal) {
  StoreRenderRecord(RenderFeature::EQ, 1, 0, -6.0f);
  RenderApoRig rig;
  rig.fx->SetUInt32(PKEY_VXRender_Gain, 50);
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  CVXGraphicEQ reference;
  reference.Setup(48000, 2, 32, kEqBandwidthFactor);
  float gains[kEqBandCount] = {};
  gains[5] = -6.0f;
  reference.SetGains(gains);
  for (int b = 0; b < 5; ++b) {
    std::vector<float> x = Programme(480, 2, 10 + static_cast<uint32_t>(b)), expected = x;
    reference.Process(expected.data(), expected.data(), 960);
    for (float& v : expected) v *= 0.5f;
    ASSERT_EQ(rig.Process(x, 480), 480u);
    EXPECT_EQ(x, expected) << "buffer " << b;
  }
  EXPECT_FALSE(rig.apo->FarEndOpen());
}

// A loaded machine may answer after the effect has stopped waiting; the
// effect then plays the block it sent, as it should. Such a stream is tried
// again on a new connection: a fault that never answers in time still fails.
constexpr int kStreamsTried = 5;

template <class Stream>
void UntilAnsweredInTime(Stream stream) {
  for (int attempt = 0; attempt < kStreamsTried; ++attempt) {
    if (stream()) return;
  }
  FAIL() << "no answer within the effect's wait in " << kStreamsTried << " streams";
}

struct AnswerCase {
  size_t answerSamples;  // per block of 480
  UINT32 frames;
};

TEST_F(RenderApo, TheCaptureSidesAnswerIsPlayedOnTheFirstTwoChannels) {
  for (const AnswerCase& c : {AnswerCase{480, 480}, AnswerCase{240, 240}}) {
    UntilAnsweredInTime([&] {
      FarEndTestServer capture([&](const std::vector<float>& block) {
        std::vector<float> reply(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.answerSamples));
        for (float& v : reply) v = -v;
        return reply;
      });
      RenderApoRig rig;
      EXPECT_EQ(rig.Initialize(), S_OK);
      EXPECT_EQ(rig.Lock(4, 48000), S_OK);
      std::vector<float> x = Programme(480, 4, 20);
      const std::vector<float> original = x;
      const UINT32 frames = rig.Process(x, 480);
      if (!rig.apo->FarEndOpen() || Unanswered(x, original, 4)) return false;
      EXPECT_EQ(frames, c.frames);
      std::vector<float> expected(x.begin(), x.end());
      for (UINT32 f = 0; f < c.frames; ++f) {
        const float mono = (original[f * 4] + original[f * 4 + 1]) * 0.5f;
        expected[f * 4] = -mono;
        expected[f * 4 + 1] = -mono;
        expected[f * 4 + 2] = 0.0f;
        expected[f * 4 + 3] = 0.0f;
      }
      EXPECT_EQ(x, expected);
      const auto headers = capture.Headers();
      EXPECT_EQ(headers.size(), 1u);
      if (!headers.empty()) {
        EXPECT_EQ(headers[0].sampleRate, 48000);
        EXPECT_EQ(headers[0].channels, 1);
      }
      return true;
    });
  }
}

TEST_F(RenderApo, AMonoStreamSendsItsSamplesAndTakesTheAnswerBack) {
  UntilAnsweredInTime([&] {
    std::vector<float> received;
    std::mutex lock;
    FarEndTestServer capture([&](const std::vector<float>& block) {
      std::lock_guard<std::mutex> guard(lock);
      received = block;
      std::vector<float> reply = block;
      for (float& v : reply) v *= 2.0f;
      return reply;
    });
    RenderApoRig rig;
    EXPECT_EQ(rig.Initialize(), S_OK);
    EXPECT_EQ(rig.Lock(1, 44100), S_OK);
    std::vector<float> x = Programme(441, 1, 30);
    const std::vector<float> original = x;
    const UINT32 frames = rig.Process(x, 441);
    if (!rig.apo->FarEndOpen() || x == original) return false;
    EXPECT_EQ(frames, 441u);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, original);
    std::vector<float> doubled = original;
    for (float& v : doubled) v *= 2.0f;
    EXPECT_EQ(x, doubled);
    return true;
  });
}

// Listen-only as the render path defines it: the own downmix on channels 0
// and 1, the others silent, nothing read back.
TEST_F(RenderApo, ListenOnlyPlaysTheOwnDownmix) {
  StoreCaptureFeatures(CaptureFeature::Wavecalm | CaptureFeature::FarEndListenOnly);
  FarEndTestServer capture([](const std::vector<float>&) { return std::vector<float>(); });
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(6, 48000), S_OK);
  EXPECT_NE(rig.apo->CaptureFeatures() & CaptureFeature::FarEndListenOnly, 0u);
  for (int b = 0; b < 3; ++b) {
    std::vector<float> x = Programme(480, 6, 40 + static_cast<uint32_t>(b));
    const std::vector<float> original = x;
    ASSERT_EQ(rig.Process(x, 480), 480u);
    for (int f = 0; f < 480; ++f) {
      const float mono = (original[f * 6] + original[f * 6 + 1]) * 0.5f;
      ASSERT_EQ(x[f * 6], mono);
      ASSERT_EQ(x[f * 6 + 1], mono);
      for (int c = 2; c < 6; ++c) ASSERT_EQ(x[f * 6 + c], 0.0f);
    }
  }
  // A byte pipe may join blocks that come quickly: count samples.
  ASSERT_TRUE(capture.WaitForSamples(3 * 480, 2000));
  EXPECT_EQ(capture.Headers().size(), 1u);
  EXPECT_TRUE(rig.apo->FarEndOpen());
}

// A capture side that stops answering is waited for once; the stream goes
// on with the blocks it sends, or its own signal while no pipe is open, and
// the pipe, given up when the blocks held back no
// longer fit one send, is opened again. The render thread spends about one
// period a buffer at most: a buffer waits one period for its answer, the
// next ones, while it is due, not at all. Buffers of 50 ms hold none back,
// so every other one waits.
TEST_F(RenderApo, AStalledCaptureSideDoesNotStopTheStream) {
  constexpr int kBuffers = 20;
  for (const UINT32 frames : {480u, 2400u}) {
    FarEndTestServer capture([](const std::vector<float>&) { return std::vector<float>(); });
    RenderApoRig rig;
    ASSERT_EQ(rig.Initialize(), S_OK);
    ASSERT_EQ(rig.Lock(2, 48000), S_OK);
    const DWORD periodMs = frames * 1000 / 48000;
    double spentMs = 0.0;
    for (int b = 0; b < kBuffers; ++b) {
      // Buffers come one period apart, as the audio engine sends them.
      Sleep(periodMs);
      std::vector<float> x = Programme(static_cast<int>(frames), 2, 50 + static_cast<uint32_t>(b));
      const std::vector<float> original = x;
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(rig.Process(x, frames), frames);
      spentMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      EXPECT_TRUE(Unanswered(x, original, 2)) << "buffer " << b;
    }
    // Generous for a loaded machine; waits of several periods a buffer go
    // far past it.
    EXPECT_LT(spentMs, kBuffers * periodMs + 500.0) << frames << " frames a buffer";
    EXPECT_GE(capture.Headers().size(), 2u) << frames << " frames a buffer";
  }
}

// A capture side that falls behind and catches up: the buffers in between
// play the blocks they send, so that the speakers play what the capture side
// takes for their signal; the connection is kept, the capture side receives
// every block in order, and the answers are played again.
TEST_F(RenderApo, ACaptureSideThatCatchesUpGetsEveryBlockAndAnswersAgain) {
  std::mutex lock;
  std::vector<float> received;
  FarEndTestServer capture([&](const std::vector<float>& block) {
    std::lock_guard<std::mutex> guard(lock);
    received.insert(received.end(), block.begin(), block.end());
    return FarEndTestServer::Negate(block);
  });
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  std::vector<float> sent;
  auto buffer = [&](uint32_t b) {
    Sleep(10);
    const std::vector<float> original = Programme(480, 2, 90 + b);
    std::vector<float> x = original;
    EXPECT_EQ(rig.Process(x, 480), 480u);
    std::vector<float> mono(480);
    for (int f = 0; f < 480; ++f) mono[f] = (original[f * 2] + original[f * 2 + 1]) * 0.5f;
    // A block goes out, or is held to go out, only on an open pipe.
    if (rig.apo->FarEndOpen()) sent.insert(sent.end(), mono.begin(), mono.end());
    if (Unanswered(x, original, 2)) {
      if (rig.apo->FarEndOpen()) {
        EXPECT_EQ(x, SentBlock(original, 2)) << "buffer " << b;
      }
      return false;
    }
    for (int f = 0; f < 480; ++f) EXPECT_EQ(x[f * 2], -mono[f]) << "buffer " << b << ", frame " << f;
    return true;
  };
  // Until the first answer comes in time.
  uint32_t b = 0;
  while (b < 50 && !buffer(b)) ++b;
  capture.HoldReplies();
  for (const uint32_t stalled = b + 4; ++b < stalled;) EXPECT_FALSE(buffer(b)) << "buffer " << b;
  capture.ReleaseReplies();
  bool answered = false;
  for (const uint32_t last = b + 50; !answered && ++b < last;) answered = buffer(b);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(rig.apo->FarEndOpen());
  EXPECT_EQ(capture.Headers().size(), 1u);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(received, sent);
}

// A byte pipe may hand an answer over in parts. Read whole when the rest is
// already in the pipe, or the connection dropped: no buffer ever plays a
// part of another's answer. Buffers come a period and a half apart. A first
// part of whole samples plays on its own; one that is not, whose rest comes
// later than the period, costs the connection every time instead.
TEST_F(RenderApo, AnAnswerInPartsNeverPlaysInAnotherBuffer) {
  const struct {
    FarEndSplit split;
    bool answersPlay;
  } cases[] = {{{1001, 0}, true}, {{1001, 40}, false}, {{960, 5}, true}};
  for (const auto& [c, answersPlay] : cases) {
    FarEndTestServer capture(FarEndTestServer::Negate);
    capture.SplitReplies(c.firstBytes, c.pauseMs);
    RenderApoRig rig;
    ASSERT_EQ(rig.Initialize(), S_OK);
    ASSERT_EQ(rig.Lock(2, 48000), S_OK);
    // Where answers play, until a few have (a loaded machine makes some
    // late); where none can, a dozen buffers.
    const uint32_t buffers = answersPlay ? 200 : 12;
    int played = 0;
    for (uint32_t b = 0; b < buffers && played < 3; ++b) {
      Sleep(15);
      const std::vector<float> original = Programme(480, 2, 80 + b);
      std::vector<float> x = original;
      const UINT32 frames = rig.Process(x, 480);
      ASSERT_LE(frames, 480u);
      if (Unanswered(x, original, 2)) continue;
      ++played;
      // A part that is not whole samples is never played as an answer.
      if (c.firstBytes % sizeof(float) != 0) {
        EXPECT_EQ(frames, 480u);
      }
      for (UINT32 f = 0; f < frames; ++f) {
        const float mono = (original[f * 2] + original[f * 2 + 1]) * 0.5f;
        ASSERT_EQ(x[f * 2], -mono) << c.firstBytes << " bytes first, buffer " << b << ", frame " << f;
      }
    }
    if (answersPlay) {
      EXPECT_EQ(played, 3) << c.firstBytes << " bytes first: too few answers played";
    } else {
      EXPECT_EQ(played, 0) << c.firstBytes << " bytes first, the rest " << c.pauseMs << " ms later";
      EXPECT_GT(capture.Headers().size(), 1u) << "the connection was kept";
    }
  }
}

// Replies are outside input: any length and any content, and never more
// frames than the buffer had.
TEST_F(RenderApo, RandomRepliesStayInsideTheBuffer) {
  vxscene::Xorshift random(4102);
  std::mutex lock;
  FarEndTestServer capture([&](const std::vector<float>& block) {
    std::lock_guard<std::mutex> guard(lock);
    const size_t n = random.Next() % (2 * block.size() + 1);
    std::vector<float> reply(n);
    for (float& v : reply) {
      uint32_t bits = random.Next();
      std::memcpy(&v, &bits, sizeof v);
    }
    return reply;
  });
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  ASSERT_EQ(rig.Lock(2, 48000), S_OK);
  constexpr size_t kGuard = 64;
  for (int b = 0; b < 40; ++b) {
    std::vector<float> x = Programme(480, 2, 60 + static_cast<uint32_t>(b));
    x.resize(960 + kGuard, kUntouched);
    const UINT32 frames = rig.Process(x, 480);
    ASSERT_LE(frames, 480u);
    for (size_t i = 960; i < x.size(); ++i) ASSERT_EQ(x[i], kUntouched) << "buffer " << b;
  }
}

std::vector<float> FileFloats(const std::wstring& path) {
  const std::string bytes = ReadFileBytes(path.c_str());
  std::vector<float> x(bytes.size() / sizeof(float));
  std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
  return x;
}

TEST_F(RenderApo, DumpsRecordTheStreamAsItComesAndGoes) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"vx_render_dumps\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvane Electronics\\VXAPOCtrl", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"SaveAudioPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  std::vector<float> in, out;
  {
    RenderApoRig rig;
    rig.fx->SetUInt32(PKEY_VXRender_Gain, 300);
    ASSERT_EQ(rig.Initialize(), S_OK);
    ASSERT_EQ(rig.Lock(2, 48000), S_OK);
    for (int b = 0; b < 3; ++b) {
      std::vector<float> x = Programme(480, 2, 70 + static_cast<uint32_t>(b));
      in.insert(in.end(), x.begin(), x.end());
      rig.Process(x, 480);
      out.insert(out.end(), x.begin(), x.end());
    }
  }
  RegDeleteValueW(key, L"SaveAudioPath");
  RegCloseKey(key);
  EXPECT_EQ(FileFloats(folder + L"VXAudioRenIn.pcm"), in);
  EXPECT_EQ(FileFloats(folder + L"VXAudioRenOut.pcm"), out);
}

TEST_F(RenderApo, ExpandMonoFillsTheFirstTwoChannels) {
  const float mono[] = {0.5f, -0.25f};
  std::vector<float> out(6, kUntouched);
  EXPECT_EQ(CVXAudioAPOGFX::ExpandMono(mono, 2, out.data(), 3), 6);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.0f, -0.25f, -0.25f, 0.0f}));
  EXPECT_EQ(CVXAudioAPOGFX::ExpandMono(mono, 0, out.data(), 3), 0);
  std::vector<float> single(2, kUntouched);
  EXPECT_EQ(CVXAudioAPOGFX::ExpandMono(mono, 2, single.data(), 1), 2);
  EXPECT_EQ(single, (std::vector<float>{0.5f, -0.25f}));
}

}  // namespace

// A first run: no capture record offers a feature yet. The lock stores one
// from the capture endpoints' FX properties and takes its features from it.
TEST_F(RenderApo, AFirstRunLockStoresTheCaptureRecordFromTheFxProperties) {
  constexpr uint32_t kOffer = CaptureFeature::Wavecalm | CaptureFeature::FarEndListenOnly;
  WriteTestEndpoints(kCaptureEndpointsKey, {{TestEndpointName(L"mic"), L"Microphone (Zintor High Definition Audio)",
                                             {{kFxNameCaptureFeatures, Dword(kOffer)},
                                              {kFxNameCaptureWavecalm, Dword(1)}}}});
  CVXTestPipeServer service(false);
  RenderApoRig rig;
  ASSERT_EQ(rig.Initialize(), S_OK);
  const HRESULT locked = rig.Lock(2, 48000);
  RemoveTestEndpoints();
  ASSERT_EQ(locked, S_OK);
  EXPECT_EQ(rig.apo->CaptureFeatures(), kOffer);
  ASSERT_TRUE(service.WaitForMessages(1));
  const auto messages = service.Messages();
  ASSERT_EQ(messages.size(), 1u);
  SettingsPacket packet;
  ASSERT_EQ(messages[0].size(), sizeof packet);
  std::memcpy(&packet, messages[0].data(), sizeof packet);
  EXPECT_EQ(packet.type, SettingsPacketType::VXFilters);
  CaptureSettingsRecord written;
  std::memcpy(&written, packet.payload, sizeof written);
  EXPECT_EQ(written.features, kOffer);
  EXPECT_EQ(written.wavecalm, 1u);
}

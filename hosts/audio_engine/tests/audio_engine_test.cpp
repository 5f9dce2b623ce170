// The host driving the test APO as the audio engine would.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "apo_module.h"
#include "apo_stream.h"
#include "audio_engine.h"
#include "audio_media_type.h"
#include "gain_apo.h"
#include "host_path.h"
#include "rt_platform.h"

namespace {

// Both the module load and the regsvr32 test go through this Windows form of the build-time DLL
// path.
std::wstring DllPath() { return HostPathToWindows(VX_GAIN_APO_DLL); }

// Reads the APO's counters through its probe interface. The reference that QueryInterface adds is
// released before returning, so the check in TearDown that the module can unload is not thrown
// off.
GainApoCounts Counts(IAudioProcessingObject* apo) {
  IVXGainApoProbe* probe = nullptr;
  GainApoCounts counts = {};
  EXPECT_EQ(apo->QueryInterface(IID_IVXGainApoProbe, reinterpret_cast<void**>(&probe)), S_OK);
  probe->GetCounts(&counts);
  probe->Release();
  return counts;
}

// Block align is 2 bytes × channels and byte rate is rate × that, so Pcm16(2, 48000) gives 4 and
// 192000.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
  return {WAVE_FORMAT_PCM, channels, rate, rate * 2u * channels, static_cast<WORD>(2 * channels), 16, 0};
}

// What a sink saw of each period.
struct Seen {
  // One entry per sink call, in period order.
  std::vector<APO_BUFFER_FLAGS> flags;
  std::vector<UINT32> frames;
  // Only the first output sample of each period, which is enough for a constant input.
  std::vector<float> firstSample;
};

// Each test gets a freshly loaded module and an empty engine; NewStream keeps its streams in
// m_streams.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(m_module.Load(DllPath()), S_OK);
  }
  void TearDown() override {
    // The streams must go first so that no APO made by the module is still alive when CanUnloadNow
    // is asked.
    m_streams.clear();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);  // every object the host made is gone
    CoUninitialize();
  }

  // A stream of the test APO straight from the DLL, initialised, negotiated
  // from `requested` and locked for 10 ms periods.
  CVXApoStream* NewStream(const WAVEFORMATEX& requested, UINT32 gainPercent = 100) {
    IAudioProcessingObject* apo = nullptr;
    EXPECT_EQ(m_module.Create(CLSID_VXGainApo, &apo), S_OK);
    m_streams.push_back(std::make_unique<CVXApoStream>(apo, L"{0.0.1.00000000}.{vx-test-endpoint}"));
    apo->Release();
    CVXApoStream* stream = m_streams.back().get();
    // The gain is a percentage, set in the FX store before Initialize: 50 turns 0.5 into 0.25 in
    // the test below.
    stream->FxStore().SetUInt32(PKEY_VXGainApo_Gain, gainPercent);
    EXPECT_EQ(stream->Initialize(), S_OK);
    LockFor(stream, requested);
    return stream;
  }
  // Negotiate turns the requested format into the input and output formats. The period comes from
  // the rate: 480 frames at 48 kHz, 441 at 44.1 kHz and 160 at 16 kHz.
  void LockFor(CVXApoStream* stream, const WAVEFORMATEX& requested) {
    UNCOMPRESSEDAUDIOFORMAT in, out;
    ASSERT_EQ(stream->Negotiate(requested, &in, &out), S_OK);
    ASSERT_EQ(stream->Lock(in, out, PeriodFrames(in.fFramesPerSecond)), S_OK);
  }

  // A constant input and a recording sink.
  void AddConstantStream(CVXApoStream* stream, float value, std::vector<APO_BUFFER_FLAGS> schedule, Seen* seen) {
    // The source and sink are sized to the frames the stream was locked for.
    UINT32 frames = stream->MaxFrames();
    UINT32 channels = stream->InputChannels();
    m_engine.AddStream(
        stream, frames,
        [=](uint64_t period, float* samples, UINT32 n) {
          // Fills all n × channels interleaved samples.
          for (UINT32 i = 0; i < n * channels; ++i) samples[i] = value;
          // The schedule repeats by period index: with 4 entries, period 5 takes schedule[1]. An
          // empty schedule marks every period valid.
          return schedule.empty() ? BUFFER_VALID : schedule[period % schedule.size()];
        },
        [=](uint64_t, const float* samples, UINT32 n, APO_BUFFER_FLAGS flags) {
          seen->flags.push_back(flags);
          seen->frames.push_back(n);
          seen->firstSample.push_back(samples[0]);
        });
  }

  CVXApoModule m_module;
  CVXAudioEngine m_engine;
  std::vector<std::unique_ptr<CVXApoStream>> m_streams;
};

TEST_F(Host, InitializeHandsBothStoresAndNegotiationTurnsPcmIntoFloat) {
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(m_module.Create(CLSID_VXGainApo, &apo), S_OK);
  CVXApoStream stream(apo, L"endpoint");
  apo->Release();
  ASSERT_EQ(stream.Initialize(), S_OK);
  // Initialize must have run exactly once and handed the APO an endpoint store.
  GainApoCounts counts = Counts(stream.Apo());
  EXPECT_EQ(counts.initializeCalls, 1u);
  EXPECT_TRUE(counts.hasEndpointStore);
  UNCOMPRESSEDAUDIOFORMAT in, out;
  ASSERT_EQ(stream.Negotiate(Pcm16(2, 44100), &in, &out), S_OK);
  // Negotiation keeps the channels and the rate but gives 4-byte float samples on both sides.
  for (const UNCOMPRESSEDAUDIOFORMAT* f : {&in, &out}) {
    EXPECT_TRUE(IsEqualGUID(f->guidFormatType, kSubtypeIeeeFloat));
    EXPECT_EQ(f->dwSamplesPerFrame, 2u);
    EXPECT_EQ(f->dwBytesPerSampleContainer, 4u);
    EXPECT_EQ(f->fFramesPerSecond, 44100.0f);
  }
  ASSERT_EQ(stream.Lock(in, out, PeriodFrames(in.fFramesPerSecond)), S_OK);
  EXPECT_TRUE(stream.SharesBuffers());  // the APO is registered in-place
  EXPECT_EQ(stream.MaxFrames(), 441u);
  EXPECT_TRUE(Counts(stream.Apo()).locked);
}

TEST_F(Host, OneCallPerPeriodWithEachBufferFlag) {
  CVXApoStream* stream = NewStream(Pcm16(2, 48000), 50);
  Seen seen;
  // Over 20 periods each of the 4 schedule slots comes up 5 times: 10 valid, 5 silent and 5
  // invalid calls.
  AddConstantStream(stream, 0.5f, {BUFFER_VALID, BUFFER_VALID, BUFFER_SILENT, BUFFER_INVALID}, &seen);
  ASSERT_TRUE(m_engine.Run(20, false));
  EXPECT_EQ(m_engine.PeriodsRun(), 20u);
  GainApoCounts counts = Counts(stream->Apo());
  EXPECT_EQ(counts.validCalls, 10u);
  EXPECT_EQ(counts.silentCalls, 5u);
  EXPECT_EQ(counts.invalidCalls, 5u);
  // Only valid and silent periods count frames: 15 × 480.
  EXPECT_EQ(counts.frames, 15u * 480u);
  ASSERT_EQ(seen.flags.size(), 20u);
  for (size_t p = 0; p < 4; ++p) {
    APO_BUFFER_FLAGS expected[] = {BUFFER_VALID, BUFFER_VALID, BUFFER_SILENT, BUFFER_INVALID};
    EXPECT_EQ(seen.flags[p], expected[p]) << p;
    // Invalid periods reach the sink with 0 frames.
    EXPECT_EQ(seen.frames[p], expected[p] == BUFFER_INVALID ? 0u : 480u) << p;
  }
  EXPECT_EQ(seen.firstSample[0], 0.25f);
}

TEST_F(Host, RelockWithAnotherFormat) {
  CVXApoStream* stream = NewStream(Pcm16(2, 48000));
  // Unlock must clear the APO's locked state before it can be locked again with another format.
  ASSERT_EQ(stream->Unlock(), S_OK);
  EXPECT_FALSE(Counts(stream->Apo()).locked);
  // Relocking at mono 16 kHz changes the period to 160 frames, which the sink sees below.
  LockFor(stream, Pcm16(1, 16000));
  Seen seen;
  AddConstantStream(stream, 0.1f, {}, &seen);
  ASSERT_TRUE(m_engine.Run(3, false));
  GainApoCounts counts = Counts(stream->Apo());
  EXPECT_TRUE(counts.locked);
  EXPECT_EQ(counts.lockedChannels, 1u);
  EXPECT_EQ(counts.lockedFramesPerSecond, 16000.0f);
  EXPECT_EQ(seen.frames, (std::vector<UINT32>{160, 160, 160}));
}

TEST_F(Host, PropertyChangeReachesTheApo) {
  CVXApoStream* stream = NewStream(Pcm16(2, 48000), 100);
  Seen seen;
  AddConstantStream(stream, 0.25f, {}, &seen);
  ASSERT_TRUE(m_engine.Run(1, false));
  // One store change must reach the APO as one notification.
  ASSERT_EQ(stream->SetFxUInt32(PKEY_VXGainApo_Gain, 200), S_OK);
  GainApoCounts counts = Counts(stream->Apo());
  EXPECT_EQ(counts.notifications, 1u);
  EXPECT_EQ(counts.gainPercent, 200u);
  ASSERT_TRUE(m_engine.Run(1, false));
  // The first period runs at 100%, the second at 200%: 0.25, then 0.5.
  EXPECT_EQ(seen.firstSample, (std::vector<float>{0.25f, 0.5f}));
}

// Streams run in the order added, each period, with a hook between them that
// sees the first stream's output before the second stream's input is made.
TEST_F(Host, SeveralStreamsAndAHookRunInOrderEachPeriod) {
  // Gains of 50% and 300%, both mono at 16 kHz, so 160 frames a period.
  CVXApoStream* first = NewStream(Pcm16(1, 16000), 50);
  CVXApoStream* second = NewStream(Pcm16(1, 16000), 300);
  std::vector<int> order;
  Seen firstSeen, secondSeen;
  float carried = 0;
  AddConstantStream(first, 0.2f, {}, &firstSeen);
  m_engine.AddStep([&](uint64_t) {
    order.push_back(1);
    // This only works if the first stream's sink has already run this period.
    carried = firstSeen.firstSample.back();
  });
  m_engine.AddStream(
      second, 160,
      [&](uint64_t, float* samples, UINT32 n) {
        order.push_back(2);
        // Mono, so n samples are n frames.
        for (UINT32 i = 0; i < n; ++i) samples[i] = carried;
        return BUFFER_VALID;
      },
      [&](uint64_t, const float* samples, UINT32, APO_BUFFER_FLAGS) { secondSeen.firstSample.push_back(samples[0]); });
  ASSERT_TRUE(m_engine.Run(4, false));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
  ASSERT_EQ(secondSeen.firstSample.size(), 4u);
  // 0.2 through 50% and then 300%: 0.3.
  EXPECT_FLOAT_EQ(secondSeen.firstSample[3], 0.2f * 0.5f * 3.0f);
}

TEST_F(Host, RealTimePacesPeriodsAtTenMilliseconds) {
  CVXApoStream* stream = NewStream(Pcm16(2, 48000));
  Seen seen;
  AddConstantStream(stream, 0.0f, {}, &seen);
  int64_t start = vxrt::PerfCounter();
  ASSERT_TRUE(m_engine.Run(11, true));
  // Performance counter ticks to milliseconds.
  int64_t ms = (vxrt::PerfCounter() - start) * 1000 / vxrt::PerfFrequency();
  EXPECT_GE(ms, 100);  // period 10 starts 100 ms after period 0
  EXPECT_EQ(seen.flags.size(), 11u);
}

TEST_F(Host, RegisteredClassThroughRegsvr32) {
  // The second argument is false here and true for the call that must leave the class
  // unregistered.
  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), false), S_OK);
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(CreateRegisteredApo(CLSID_VXGainApo, &apo), S_OK);
  {
    CVXApoStream stream(apo, L"endpoint");
    apo->Release();
    ASSERT_EQ(stream.Initialize(), S_OK);
    LockFor(&stream, Pcm16(2, 48000));
    m_engine.AddStream(
        &stream, 480, [](uint64_t, float*, UINT32) { return BUFFER_SILENT; },
        [](uint64_t, const float*, UINT32, APO_BUFFER_FLAGS) {});
    ASSERT_TRUE(m_engine.Run(5, false));
    EXPECT_EQ(Counts(stream.Apo()).silentCalls, 5u);
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(vxcom::RunRegsvr32(DllPath(), true), S_OK);
  // Once unregistered, creation through the registration must fail as class not registered.
  EXPECT_EQ(CreateRegisteredApo(CLSID_VXGainApo, &apo), REGDB_E_CLASSNOTREG);
}

}  // namespace

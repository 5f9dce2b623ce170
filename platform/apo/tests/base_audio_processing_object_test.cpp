/*
 * Tests CBaseAudioProcessingObject through CTestApo, a derived class that only records what
 * LockForProcess let its validation see. Format queries, locking, unlocking and the plain getters
 * are checked against three property sets that differ in flags and input range. The fixture owns
 * the created media types and the current object, and releases them in TearDown. The Lock helper
 * builds descriptor arrays from lists of formats and passes them to LockForProcess.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "audio_media_type.h"
#include "base_audio_processing_object.h"
#include "com_object.h"

namespace {

// Fills a complete property set with one interface; only the flags and the input connection range
// vary between the test's property sets.
APO_REG_PROPERTIES Properties(APO_FLAG flags, UINT32 minIn = 1, UINT32 maxIn = 1) {
  APO_REG_PROPERTIES p = {};
  p.clsid = {0x0badc0de, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  p.Flags = flags;
  wcscpy(p.szFriendlyName, L"Test base");
  p.u32MajorVersion = 3;
  p.u32MinorVersion = 4;
  p.u32MinInputConnections = minIn;
  p.u32MaxInputConnections = maxIn;
  p.u32MinOutputConnections = 1;
  p.u32MaxOutputConnections = 1;
  p.u32MaxInstances = 0xFFFFFFFF;
  p.u32NumAPOInterfaces = 1;
  p.iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
  return p;
}

// kDefault ties channels, rate and sample size between input and output, kUnmatched ties none of
// them, and kTwoInputs allows up to two inputs.
const APO_REG_PROPERTIES kDefault = Properties(static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT));
const APO_REG_PROPERTIES kUnmatched = Properties(APO_FLAG_INPLACE);
const APO_REG_PROPERTIES kTwoInputs = Properties(APO_FLAG_DEFAULT, 1, 2);

// Records what the validation saw of the base's cache.
class CTestApo : public CBaseAudioProcessingObject {
 public:
  explicit CTestApo(const APO_REG_PROPERTIES* p) : CBaseAudioProcessingObject(p) {}
  static std::span<const vxcom::InterfaceEntry> InterfaceTable() {
    static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CTestApo, IAudioProcessingObject)};
    return table;
  }
  void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
  // Takes the critical section again while LockForProcess already holds it, which works only
  // because the section is recursive; the copied values show the cache as it stood when validation
  // ran.
  HRESULT ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                         APO_CONNECTION_DESCRIPTOR**) override {
    EnterCriticalSection(&m_CritSec);  // a derived class may take the section again
    ++validations;
    seenChannels = m_u32SamplesPerFrame;
    seenBytes = m_u32BytesPerSampleContainer;
    seenRate = m_fFramesPerSecond;
    LeaveCriticalSection(&m_CritSec);
    return validationResult;
  }
  int validations = 0;
  UINT32 seenChannels = 0, seenBytes = 0;
  FLOAT seenRate = 0;
  HRESULT validationResult = S_OK;
};

IAudioMediaType* Float(WORD channels, DWORD rate) {
  WAVEFORMATEXTENSIBLE f = FloatWaveFormat(channels, rate);
  IAudioMediaType* type = nullptr;
  CreateAudioMediaType(&f.Format, sizeof(f), &type);
  return type;
}

IAudioMediaType* Pcm16(WORD channels, DWORD rate) {
  WAVEFORMATEX f = {WAVE_FORMAT_PCM, channels, rate, rate * 2u * channels, static_cast<WORD>(2 * channels), 16, 0};
  IAudioMediaType* type = nullptr;
  CreateAudioMediaType(&f, sizeof(f), &type);
  return type;
}

UNCOMPRESSEDAUDIOFORMAT Uncompressed(IAudioMediaType* type) {
  UNCOMPRESSEDAUDIOFORMAT u = {};
  type->GetUncompressedAudioFormat(&u);
  return u;
}

class BaseApo : public ::testing::Test {
 protected:
  void TearDown() override {
    for (IUnknown* p : m_owned) p->Release();
    if (m_apo) m_apo->Release();
  }
  // Replaces m_apo without releasing the previous object, so a caller that makes several objects
  // must release and clear each one before the next.
  CVXComObject<CTestApo>* Make(const APO_REG_PROPERTIES* p) { return m_apo = vxcom::CreateObject<CTestApo>(p); }
  IAudioMediaType* Own(IAudioMediaType* t) {
    m_owned.push_back(t);
    return t;
  }
  // Locks with one descriptor per format in each list.
  HRESULT Lock(std::initializer_list<IAudioMediaType*> ins, std::initializer_list<IAudioMediaType*> outs,
               UINT32 inFrames = 480, UINT32 outFrames = 480) {
    m_in.clear();
    m_out.clear();
    // The descriptors are kept in members and cleared first, so each call starts with exactly the
    // listed connections.
    for (IAudioMediaType* t : ins) m_in.push_back({APO_CONNECTION_BUFFER_TYPE_ALLOCATED, 0, inFrames, t, 0});
    for (IAudioMediaType* t : outs) m_out.push_back({APO_CONNECTION_BUFFER_TYPE_ALLOCATED, 0, outFrames, t, 0});
    std::vector<APO_CONNECTION_DESCRIPTOR*> in, out;
    for (auto& d : m_in) in.push_back(&d);
    for (auto& d : m_out) out.push_back(&d);
    return m_apo->LockForProcess(static_cast<UINT32>(in.size()), in.data(), static_cast<UINT32>(out.size()),
                                 out.data());
  }

  CVXComObject<CTestApo>* m_apo = nullptr;
  std::vector<IUnknown*> m_owned;
  std::vector<APO_CONNECTION_DESCRIPTOR> m_in, m_out;
};

TEST_F(BaseApo, FormatNegotiationFollowsTheFlags) {
  // Rates of 400000 and 8 lie outside 10 to 384000, and 4097 channels is over 4096, so these cases
  // are refused in both directions.
  struct Case {
    const char* name;
    const APO_REG_PROPERTIES* props;
    IAudioMediaType* requested;
    IAudioMediaType* opposite;
    HRESULT expected;
    DWORD channels;
    float rate;
  } cases[] = {
      {"float as asked", &kDefault, Own(Float(2, 48000)), nullptr, S_OK, 2, 48000},
      {"float matching its opposite", &kDefault, Own(Float(2, 48000)), Own(Float(2, 48000)), S_OK, 2, 48000},
      {"pcm becomes float", &kDefault, Own(Pcm16(2, 44100)), nullptr, S_FALSE, 2, 44100},
      {"channels and rate tied to the opposite", &kDefault, Own(Float(2, 48000)), Own(Float(1, 16000)), S_FALSE, 1,
       16000},
      {"untied channels and rate stay", &kUnmatched, Own(Float(2, 48000)), Own(Float(1, 16000)), S_OK, 2, 48000},
      {"rate above range", &kDefault, Own(Float(2, 400000)), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
      {"rate below range", &kDefault, Own(Float(2, 8)), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
      {"too many channels", &kDefault, Own(Float(4097, 48000)), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
  };
  for (const Case& c : cases) {
    auto* apo = vxcom::CreateObject<CTestApo>(c.props);
    for (bool input : {true, false}) {
      // Preset to a non-null value, so a failure that leaves the out pointer unset is caught.
      IAudioMediaType* supported = reinterpret_cast<IAudioMediaType*>(1);
      HRESULT hr = input ? apo->IsInputFormatSupported(c.opposite, c.requested, &supported)
                         : apo->IsOutputFormatSupported(c.opposite, c.requested, &supported);
      EXPECT_EQ(hr, c.expected) << c.name << (input ? " in" : " out");
      if (FAILED(c.expected)) {
        EXPECT_EQ(supported, nullptr) << c.name;
        continue;
      }
      ASSERT_NE(supported, nullptr) << c.name;
      // On S_OK the requested type itself comes back. It is released below as well as in TearDown,
      // so the base must hand it out with a reference of its own.
      if (c.expected == S_OK) {
        EXPECT_EQ(supported, c.requested) << c.name;
      }
      // Every accepted or proposed format is 32-bit float. On S_FALSE the channels and rate are
      // the opposite side's when the flags tie them, and the requested ones otherwise.
      UNCOMPRESSEDAUDIOFORMAT u = Uncompressed(supported);
      EXPECT_TRUE(IsEqualGUID(u.guidFormatType, kSubtypeIeeeFloat)) << c.name;
      EXPECT_EQ(u.dwBytesPerSampleContainer, 4u) << c.name;
      EXPECT_EQ(u.dwSamplesPerFrame, c.channels) << c.name;
      EXPECT_EQ(u.fFramesPerSecond, c.rate) << c.name;
      supported->Release();
    }
    apo->Release();
  }
}

TEST_F(BaseApo, FormatQueriesRefuseNullPointers) {
  Make(&kDefault);
  // A caller's leftover pointer must not read as a proposed format.
  IAudioMediaType* supported = reinterpret_cast<IAudioMediaType*>(1);
  IAudioMediaType* f = Own(Float(2, 48000));
  // A null requested format gives E_POINTER and clears the out pointer; a null out pointer also
  // gives E_POINTER.
  EXPECT_EQ(m_apo->IsInputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
  EXPECT_EQ(supported, nullptr);
  EXPECT_EQ(m_apo->IsOutputFormatSupported(nullptr, f, nullptr), E_POINTER);
}

TEST_F(BaseApo, LockChecksConnectionsAndFormats) {
  // Connection counts outside the property range, non-float formats, and tied channels or rates
  // that differ are all refused without running the validation. An output of 479 frames, shorter
  // than the 480-frame input, is refused the same way.
  struct Case {
    const char* name;
    const APO_REG_PROPERTIES* props;
    std::initializer_list<IAudioMediaType*> ins, outs;
    UINT32 outFrames;
    HRESULT expected;
  } cases[] = {
      {"one to one", &kDefault, {Own(Float(2, 48000))}, {Own(Float(2, 48000))}, 480, S_OK},
      {"no input", &kDefault, {}, {Own(Float(2, 48000))}, 480, APOERR_NUM_CONNECTIONS_INVALID},
      {"two inputs of one", &kDefault, {Own(Float(2, 48000)), Own(Float(2, 48000))}, {Own(Float(2, 48000))}, 480,
       APOERR_NUM_CONNECTIONS_INVALID},
      {"two inputs of two", &kTwoInputs, {Own(Float(2, 48000)), Own(Float(2, 48000))}, {Own(Float(2, 48000))}, 480,
       S_OK},
      {"no output", &kDefault, {Own(Float(2, 48000))}, {}, 480, APOERR_NUM_CONNECTIONS_INVALID},
      {"pcm input", &kDefault, {Own(Pcm16(2, 48000))}, {Own(Float(2, 48000))}, 480, APOERR_FORMAT_NOT_SUPPORTED},
      {"pcm output", &kDefault, {Own(Float(2, 48000))}, {Own(Pcm16(2, 48000))}, 480, APOERR_FORMAT_NOT_SUPPORTED},
      {"channels differ", &kDefault, {Own(Float(2, 48000))}, {Own(Float(1, 48000))}, 480,
       APOERR_INVALID_CONNECTION_FORMAT},
      {"rates differ", &kDefault, {Own(Float(2, 48000))}, {Own(Float(2, 44100))}, 480,
       APOERR_INVALID_CONNECTION_FORMAT},
      {"differences allowed", &kUnmatched, {Own(Float(2, 48000))}, {Own(Float(1, 44100))}, 480, S_OK},
      {"output too short", &kDefault, {Own(Float(2, 48000))}, {Own(Float(2, 48000))}, 479,
       APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
  };
  // Each case gets a new object, which is released and cleared at the end of the loop so that
  // TearDown does not release it twice.
  for (const Case& c : cases) {
    Make(c.props);
    EXPECT_EQ(Lock(c.ins, c.outs, 480, c.outFrames), c.expected) << c.name;
    EXPECT_EQ(m_apo->IsLocked(), c.expected == S_OK) << c.name;
    EXPECT_EQ(m_apo->validations, c.expected == S_OK ? 1 : 0) << c.name;
    m_apo->Release();
    m_apo = nullptr;
  }
}

TEST_F(BaseApo, LockCachesTheInputFormatBeforeTheValidation) {
  Make(&kUnmatched);
  // kUnmatched lets a 3-channel 32000 Hz input pair with a mono 48000 Hz output, so the cached
  // values can only have come from the input side.
  ASSERT_EQ(Lock({Own(Float(3, 32000))}, {Own(Float(1, 48000))}), S_OK);
  EXPECT_EQ(m_apo->seenChannels, 3u);
  EXPECT_EQ(m_apo->seenBytes, 4u);
  EXPECT_EQ(m_apo->seenRate, 32000.0f);
  UINT32 channels = 0;
  EXPECT_EQ(m_apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 3u);
}

TEST_F(BaseApo, FailedValidationLeavesTheObjectUnlocked) {
  Make(&kDefault);
  m_apo->validationResult = E_ACCESSDENIED;
  // The validation's own error is returned unchanged, and the object stays unlocked.
  EXPECT_EQ(Lock({Own(Float(2, 48000))}, {Own(Float(2, 48000))}), E_ACCESSDENIED);
  EXPECT_FALSE(m_apo->IsLocked());
  EXPECT_EQ(m_apo->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

TEST_F(BaseApo, LockUnlockAndRelockWithAnotherFormat) {
  Make(&kDefault);
  ASSERT_EQ(Lock({Own(Float(2, 48000))}, {Own(Float(2, 48000))}), S_OK);
  // A second lock while locked is refused before validation, as seenChannels still holding 2
  // shows; Initialize is refused the same way.
  EXPECT_EQ(Lock({Own(Float(1, 16000))}, {Own(Float(1, 16000))}), APOERR_APO_LOCKED);
  EXPECT_EQ(m_apo->seenChannels, 2u);
  BYTE data[8] = {};
  EXPECT_EQ(m_apo->Initialize(sizeof(data), data), APOERR_APO_LOCKED);
  EXPECT_EQ(m_apo->UnlockForProcess(), S_OK);
  EXPECT_EQ(m_apo->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  // After unlocking, a lock with another format caches again: channels and rate now come from the
  // mono 16000 Hz input, and validations reaches 2.
  ASSERT_EQ(Lock({Own(Float(1, 16000))}, {Own(Float(1, 16000))}), S_OK);
  EXPECT_EQ(m_apo->seenChannels, 1u);
  EXPECT_EQ(m_apo->seenRate, 16000.0f);
  EXPECT_EQ(m_apo->validations, 2);
}

TEST_F(BaseApo, RegistrationPropertiesLatencyAndFrameCounts) {
  Make(&kDefault);
  APO_REG_PROPERTIES* copy = nullptr;
  ASSERT_EQ(m_apo->GetRegistrationProperties(&copy), S_OK);
  // The copy is a separate allocation with the same bytes, and the caller frees it with
  // CoTaskMemFree.
  ASSERT_NE(copy, &kDefault);
  EXPECT_EQ(std::memcmp(copy, &kDefault, sizeof(kDefault)), 0);
  CoTaskMemFree(copy);
  EXPECT_EQ(m_apo->GetRegistrationProperties(nullptr), E_POINTER);
  HNSTIME latency = 5;
  EXPECT_EQ(m_apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 0);
  // Frame counts pass through unchanged, and latency is zero.
  EXPECT_EQ(m_apo->CalcInputFrames(441), 441u);
  EXPECT_EQ(m_apo->CalcOutputFrames(480), 480u);
  // A non-zero size with null data is refused with E_POINTER.
  EXPECT_EQ(m_apo->Initialize(4, nullptr), E_POINTER);
}

}  // namespace

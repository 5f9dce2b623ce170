// The far-field effect as the audio engine drives it: initialisation and
// its switch, format negotiation, locking with parameters from the registry,
// and processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio_media_type.h"
#include "far_field_apo_lfx.h"
#include "memory_property_store.h"
#include "far_field_test_support.h"
#include "registry_param_source.h"

namespace {

// Returns null if creation fails; the failure is recorded as a non-fatal expectation, so the test
// keeps running.
IAudioMediaType* MediaType(const WAVEFORMATEX* format, UINT32 size) {
  IAudioMediaType* type = nullptr;
  EXPECT_EQ(CreateAudioMediaType(format, size, &type), S_OK);
  return type;
}

// Builds an IEEE-float WAVEFORMATEXTENSIBLE and passes its full size, so the sub-format lies
// inside the stated size.
IAudioMediaType* Float(WORD channels, DWORD rate) {
  const WAVEFORMATEXTENSIBLE f = FloatWaveFormat(channels, rate);
  return MediaType(&f.Format, sizeof f);
}

// A media type as a faulty caller might hand one: the extensible tag with an
// IEEE-float sub-format behind a cbSize that does not reach it.
class CShortExtensibleType : public IAudioMediaType {
 public:
  // Setting cbSize to 0 leaves the extensible tag and the float SubFormat in memory, but outside
  // the length the header declares.
  CShortExtensibleType() {
    m_format = FloatWaveFormat(2, 48000);
    m_format.Format.cbSize = 0;
  }
  virtual ~CShortExtensibleType() = default;
  static std::span<const vxcom::InterfaceEntry> InterfaceTable() {
    static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CShortExtensibleType, IAudioMediaType)};
    return table;
  }
  STDMETHODIMP IsCompressedFormat(BOOL* compressed) override {
    *compressed = FALSE;
    return S_OK;
  }
  // Of the IAudioMediaType methods, only IsCompressedFormat and GetAudioFormat answer; the test
  // expects a verdict on this type without the others.
  STDMETHODIMP IsEqual(IAudioMediaType*, DWORD*) override { return E_NOTIMPL; }
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &m_format.Format; }
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override { return E_NOTIMPL; }

 private:
  WAVEFORMATEXTENSIBLE m_format;
};

// Interleaved sine in which every channel of a frame carries the same sample, because i / channels
// is the frame index. For example, with 2 channels, i = 5 is frame 2 and gets level * sin(0.1).
std::vector<float> Talker(UINT32 frames, UINT32 channels, float level) {
  std::vector<float> x(frames * channels);
  for (UINT32 i = 0; i < x.size(); ++i) x[i] = level * std::sin(0.05f * static_cast<float>(i / channels));
  return x;
}

// SetUp deletes both registry trees and recreates only the empty FFM key. Each test therefore
// starts with no FFM value, no block parameters and a fresh property store.
class FarFieldApo : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFfmKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFfmKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    store = vxcom::CreateObject<CVXMemoryPropertyStore>();
  }
  // The order matters: unlock before releasing the object, and release the object before the store
  // it may still hold.
  void TearDown() override {
    Unlock();
    Release();
    store->Release();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFfmKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot);
    CoUninitialize();
  }

  void Release() {
    // The call goes through IAudioProcessingObject so that Release is named through a single base
    // of the object.
    if (object) static_cast<IAudioProcessingObject*>(object)->Release();
    object = nullptr;
  }

  // Does not release an earlier object; a caller that makes a second one calls Release first.
  CFarFieldAPOLFX* Make() {
    object = vxcom::CreateObject<CFarFieldAPOLFX>();
    return object;
  }

  // cbSize and the size argument are both the full APOInitSystemEffects; the argument test below
  // shows any other size is refused.
  HRESULT Init(IPropertyStore* fx) {
    APOInitSystemEffects init = {};
    init.APOInit.cbSize = sizeof init;
    init.APOInit.clsid = CLSID_FarFieldAPOLFX;
    init.pAPOSystemEffectsProperties = fx;
    return object->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
  }

  // Input and output share one float format and a 480-frame maximum. The media type is released
  // after the call, so the object keeps its own reference if it needs one. `locked` records
  // success so Unlock only undoes a lock that happened.
  HRESULT Lock(WORD channels, DWORD rate = 48000) {
    IAudioMediaType* format = Float(channels, rate);
    APO_CONNECTION_DESCRIPTOR in = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, 480, format, 0};
    APO_CONNECTION_DESCRIPTOR out = in;
    APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
    APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
    const HRESULT hr = object->LockForProcess(1, ins, 1, outs);
    format->Release();
    locked = SUCCEEDED(hr);
    return hr;
  }
  // Every block on, the switch on from the registry, locked for float stereo.
  void StartStereoOn() {
    WriteParams();
    // A registry FFM value of 2 switches the effect on, whatever the property says.
    SetFfm(2);
    Make();
    ASSERT_EQ(Init(store), S_OK);
    ASSERT_EQ(Lock(2), S_OK);
  }
  void Unlock() {
    if (locked) object->UnlockForProcess();
    locked = false;
  }

  // One engine call: returns the output's flags and frame count through `out`.
  void Process(const float* src, float* dst, UINT32 frames, APO_BUFFER_FLAGS flags, APO_CONNECTION_PROPERTY* outProp) {
    // The output property starts invalid with 0 frames, so whatever the test reads afterwards was
    // written by APOProcess.
    APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(src), frames, flags, 0};
    *outProp = {reinterpret_cast<UINT_PTR>(dst), 0, BUFFER_INVALID, 0};
    APO_CONNECTION_PROPERTY* ins[] = {&in};
    APO_CONNECTION_PROPERTY* outs[] = {outProp};
    // The return value is ignored; the tests judge only the buffers and the output property.
    object->APOProcess(1, ins, 1, outs);
  }
  void Process(const float* src, float* dst, UINT32 frames) {
    APO_CONNECTION_PROPERTY out;
    Process(src, dst, frames, BUFFER_VALID, &out);
  }

  CVXMemoryPropertyStore* store = nullptr;
  CFarFieldAPOLFX* object = nullptr;
  bool locked = false;
};

// ---- Initialisation and the switch -----------------------------------------

TEST_F(FarFieldApo, InitializeArgumentErrorsAreTheEnginesCodes) {
  Make();
  APOInitSystemEffects init = {};
  BYTE* data = reinterpret_cast<BYTE*>(&init);
  EXPECT_EQ(object->Initialize(sizeof init, nullptr), E_INVALIDARG);
  EXPECT_EQ(object->Initialize(0, nullptr), E_INVALIDARG);
  // Zero bytes with a buffer gives E_POINTER, while a null buffer gives E_INVALIDARG at any size.
  EXPECT_EQ(object->Initialize(0, data), E_POINTER);
  EXPECT_EQ(object->Initialize(sizeof init - 1, data), E_INVALIDARG);
  EXPECT_EQ(object->Initialize(sizeof init + 8, data), E_INVALIDARG);
  bool present = true;
  // Ffm(&present) reports whether the FFM value exists; SetUp left it absent.
  Ffm(&present);
  EXPECT_FALSE(present) << "a refused call changes nothing";
}

TEST_F(FarFieldApo, TheRegistryValueOverridesThePropertyAndIsCreatedFromIt) {
  constexpr int kNone = -1;
  // Rows are property, registry value, expected switch and the FFM value afterwards. {1, none}
  // turns on and creates FFM = 2. {1, 1} stays off because the registry wins. {0, 3} is on and
  // keeps 3, since any value of 2 or more counts as on.
  const struct {
    int property;  // kNone: not in the store
    int ffm;       // kNone: missing
    bool enabled;
    DWORD ffmAfter;
  } rows[] = {
      {1, kNone, true, 2}, {0, kNone, false, 1}, {kNone, kNone, false, 1}, {1, 1, false, 1},
      {0, 2, true, 2},     {0, 3, true, 3},      {1, 0, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "property " << row.property << ", FFM " << row.ffm);
    // The value and the property are cleared before each row so no row inherits the last one's
    // state.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName);
    if (row.ffm != kNone) SetFfm(static_cast<DWORD>(row.ffm));
    store->Remove(PKEY_FFM_EnableLFX);
    if (row.property != kNone) store->SetUInt32(PKEY_FFM_EnableLFX, static_cast<uint32_t>(row.property));
    Make();
    ASSERT_EQ(Init(store), S_OK);
    EXPECT_EQ(object->IsEnabled(), row.enabled);
    EXPECT_EQ(Ffm(), row.ffmAfter);
    Release();
  }
}

TEST_F(FarFieldApo, APropertyOfAnotherTypeLeavesTheSwitchOff) {
  // A string property is treated like no property: off, with FFM created as 1.
  store->SetString(PKEY_FFM_EnableLFX, L"1");
  Make();
  ASSERT_EQ(Init(store), S_OK);
  EXPECT_FALSE(object->IsEnabled());
  EXPECT_EQ(Ffm(), 1u);
}

TEST_F(FarFieldApo, RandomPropertiesAndRegistryValuesFollowTheRule) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(1216);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName);
    store->Remove(PKEY_FFM_EnableLFX);
    // Two times in three this gives a small value from 0 to 3; otherwise it gives a full 32-bit
    // number.
    const uint32_t property = rng() % 3 ? rng() % 4 : rng();
    bool propertyOn = false;
    // Case 0 sets no property, case 1 a UInt32 and the default a string. Only a nonzero UInt32
    // counts as on.
    switch (rng() % 3) {
      case 0: break;
      case 1:
        store->SetUInt32(PKEY_FFM_EnableLFX, property);
        propertyOn = property != 0;
        break;
      default: store->SetString(PKEY_FFM_EnableLFX, L"2");
    }
    // "FFM" as a DWORD, as fewer bytes, as more bytes than a DWORD, or missing.
    const uint32_t ffm = rng() % 3 ? rng() % 5 : rng();
    // Size 4 is written as REG_DWORD, sizes 1 and 8 as REG_BINARY, and size 0 writes nothing.
    const DWORD sizes[] = {4, 1, 8, 0};
    const DWORD size = sizes[rng() % 4];
    // Widening to 64 bits gives the 8-byte write real data. On little-endian Windows, the 1-byte
    // write stores the low byte of ffm.
    const uint64_t data = ffm;
    if (size) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName, size == 4 ? REG_DWORD : REG_BINARY,
                                &data, size),
                ERROR_SUCCESS);
    }
    // Only 4- or 1-byte values are read. A readable value decides by being 2 or more, so 0x102
    // written as one byte reads 2 and turns on. Otherwise the property decides.
    const bool readable = size == 4 || size == 1;
    const uint32_t read = size == 1 ? (ffm & 0xFF) : ffm;
    const bool expected = readable ? read >= 2 : propertyOn;

    Make();
    ASSERT_EQ(Init(store), S_OK);
    EXPECT_EQ(object->IsEnabled(), expected);
    // A missing or unreadable value is replaced by one derived from the property; readable values
    // are not checked because they are left as they were.
    if (!readable) {
      EXPECT_EQ(Ffm(), expected ? 2u : 1u);
    }
    Release();
  }
}

// Writes the value, and a second one beside it so that every round is a
// change, until the watch has applied it: the first writes may come before
// the watch is armed.
bool WriteFfmUntil(CFarFieldAPOLFX* object, DWORD value, bool enabled) {
  // Up to 100 writes, each followed by five checks 10 ms apart, so the function gives up after
  // roughly five seconds.
  for (int i = 0; i < 100; ++i) {
    WriteFfmAndProbe(value);
    for (int w = 0; w < 5; ++w) {
      if (object->IsEnabled() == enabled) return true;
      Sleep(10);
    }
  }
  return false;
}

TEST_F(FarFieldApo, WhicheverOfPropertyAndRegistryChangedLastDecides) {
  store->SetUInt32(PKEY_FFM_EnableLFX, 1);
  SetFfm(1);
  Make();
  ASSERT_EQ(Init(store), S_OK);
  // At Initialize the registry's 1 outweighs the property's 1.
  ASSERT_FALSE(object->IsEnabled());

  // Another key is not read; this one is, though "FFM" still holds 1.
  const PROPERTYKEY other = {PKEY_FFM_EnableLFX.fmtid, 1};
  EXPECT_EQ(object->OnPropertyValueChanged(L"any device", other), S_OK);
  EXPECT_FALSE(object->IsEnabled());
  // Re-reading the property on its own notification makes it the latest change, so it switches the
  // effect on even though FFM still holds 1.
  EXPECT_EQ(object->OnPropertyValueChanged(L"any device", PKEY_FFM_EnableLFX), S_OK);
  EXPECT_TRUE(object->IsEnabled());
  EXPECT_EQ(Ffm(), 1u) << "the property is not copied into the registry";

  // Each write counts as a change, even of an unchanged value. The values 1 and 0 switch off; 3
  // and 2 switch on.
  EXPECT_TRUE(WriteFfmUntil(object, 1, false));
  EXPECT_TRUE(WriteFfmUntil(object, 3, true));
  EXPECT_TRUE(WriteFfmUntil(object, 0, false));
  EXPECT_TRUE(WriteFfmUntil(object, 2, true));

  // A deleted value, or a change beside it, leaves the switch as it was.
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, kFfmValueName), ERROR_SUCCESS);
  const DWORD other_value = 5;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFfmKeyPath, L"Other", REG_DWORD, &other_value, sizeof other_value);
  // This is a negative check, so there is nothing to poll for; a fixed wait gives the watch time
  // to act wrongly.
  Sleep(300);
  EXPECT_TRUE(object->IsEnabled());
}

TEST_F(FarFieldApo, ASecondInitializeHoldsOneReferenceToTheStore) {
  Make();
  ASSERT_EQ(Init(store), S_OK);
  // AddRef's return value is read as the current count, and Release restores it.
  const ULONG afterFirst = store->AddRef();
  store->Release();
  ASSERT_EQ(Init(store), S_OK);
  const ULONG afterSecond = store->AddRef();
  store->Release();
  EXPECT_EQ(afterSecond, afterFirst);

  CVXMemoryPropertyStore* next = vxcom::CreateObject<CVXMemoryPropertyStore>();
  ASSERT_EQ(Init(next), S_OK);
  EXPECT_EQ(store->AddRef(), afterFirst - 1) << "the old store is released";
  store->Release();
  Release();
  // `next` started at 1 from its creation. Reaching 0 here shows the object's reference was
  // dropped when the object itself was released.
  EXPECT_EQ(next->Release(), 0u) << "the object released the store it held";
}

// ---- Formats ---------------------------------------------------------------

TEST_F(FarFieldApo, FloatOfOneOrTwoChannelsGoesToTheBaseAnythingElseGetsFloatStereo) {
  Make();
  WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  WAVEFORMATEX plainFloat = {WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 48000 * 4, 4, 32, 0};
  WAVEFORMATEXTENSIBLE ext = FloatWaveFormat(2, 32000);
  WAVEFORMATEXTENSIBLE three = FloatWaveFormat(3, 48000);
  WAVEFORMATEX doubles = {WAVE_FORMAT_IEEE_FLOAT, 1, 96000, 96000 * 8, 8, 64, 0};
  // Only 32-bit float with one or two channels is accepted. Otherwise the proposal is extensible
  // float stereo at the requested rate, so PCM at 44100 gets a 44100 proposal.
  const struct {
    const char* what;
    const WAVEFORMATEX* format;
    UINT32 size;
    HRESULT hr;
    DWORD proposedRate;
  } rows[] = {
      {"16-bit PCM", &pcm, sizeof pcm, S_FALSE, 44100},
      {"mono float", &plainFloat, sizeof plainFloat, S_OK, 0},
      {"extensible float stereo", &ext.Format, sizeof ext, S_OK, 0},
      {"three channels", &three.Format, sizeof three, S_FALSE, 48000},
      {"mono float in 8-byte samples", &doubles, sizeof doubles, S_FALSE, 96000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    IAudioMediaType* requested = MediaType(row.format, row.size);
    IAudioMediaType* supported = nullptr;
    EXPECT_EQ(object->IsInputFormatSupported(nullptr, requested, &supported), row.hr);
    // A supported type comes back in both the accepted and the proposed cases.
    ASSERT_NE(supported, nullptr);
    const WAVEFORMATEX* got = supported->GetAudioFormat();
    if (row.hr == S_FALSE) {
      ASSERT_EQ(got->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
      const auto* proposal = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(got);
      EXPECT_EQ(got->nChannels, 2);
      EXPECT_EQ(got->nSamplesPerSec, row.proposedRate);
      // Stereo 32-bit float is 8 bytes per frame, so 48000 Hz gives 384000 bytes per second.
      EXPECT_EQ(got->nAvgBytesPerSec, row.proposedRate * 8);
      EXPECT_EQ(got->nBlockAlign, 8);
      EXPECT_EQ(got->wBitsPerSample, 32);
      EXPECT_EQ(got->cbSize, 22);
      EXPECT_EQ(proposal->Samples.wValidBitsPerSample, 32);
      // Mask 3 is front left plus front right.
      EXPECT_EQ(proposal->dwChannelMask, 3u);
      EXPECT_TRUE(IsEqualGUID(proposal->SubFormat, kSubtypeIeeeFloat));
    } else {
      // An accepted format keeps its own channel count.
      EXPECT_EQ(got->nChannels, row.format->nChannels);
    }
    supported->Release();
    requested->Release();
  }
  IAudioMediaType* shortExt = vxcom::CreateObject<CShortExtensibleType>();
  IAudioMediaType* proposal = nullptr;
  EXPECT_EQ(object->IsInputFormatSupported(nullptr, shortExt, &proposal), S_FALSE)
      << "a sub-format beyond cbSize is not read";
  ASSERT_NE(proposal, nullptr);
  // With cbSize 0, the sub-format is not read, so the type is refused and the proposal keeps its
  // 48000 Hz rate.
  EXPECT_EQ(proposal->GetAudioFormat()->nSamplesPerSec, 48000u);
  proposal->Release();
  shortExt->Release();

  IAudioMediaType* any = Float(2, 48000);
  IAudioMediaType* supported = nullptr;
  // A null out pointer and a null requested type are each refused with E_POINTER.
  EXPECT_EQ(object->IsInputFormatSupported(nullptr, any, nullptr), E_POINTER);
  EXPECT_EQ(object->IsInputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
  any->Release();
}

// ---- Processing --------------------------------------------------------------

// The portable blocks loaded from the same registry, run as the object runs them.
struct Reference {
  CDynBoost boost;
  CDynCompress compress;
  CGain gain;
  CDynLimit limit;
  Reference() {
    // Each block loads its parameters from the same registry root at 48 kHz and two channels, as
    // the object does when it is locked.
    const CRegistryParamSource registry;
    CProcessBlock* blocks[] = {&boost, &compress, &gain, &limit};
    for (CProcessBlock* b : blocks) b->LoadData(registry, kDistVoxParamRoot, 48000.0f, 2);
  }
  // Works in place and assumes stereo, so frames is half the sample count. The block order must
  // match the object's, because results are compared bit for bit.
  void Run(std::vector<float>& x) {
    const UINT32 frames = static_cast<UINT32>(x.size() / 2);
    boost.Process(x.data(), x.data(), frames);
    compress.Process(x.data(), x.data(), frames);
    gain.Process(x.data(), x.data(), frames);
    limit.Process(x.data(), x.data(), frames);
  }
};

TEST_F(FarFieldApo, OnItRunsTheChainOffItCopies) {
  WriteParams();
  // A property of 1 with no FFM value switches the effect on.
  store->SetUInt32(PKEY_FFM_EnableLFX, 1);
  Make();
  ASSERT_EQ(Init(store), S_OK);
  ASSERT_TRUE(object->IsEnabled());
  ASSERT_EQ(Lock(2), S_OK);
  // Built after the lock, so it reads the same parameters and starts from the same fresh state as
  // the object.
  Reference reference;
  for (int period = 0; period < 20; ++period) {
    const std::vector<float> in = Talker(480, 2, 0.01f);
    // Filling the output with 7.0 makes any sample the object failed to write show up in the
    // comparison.
    std::vector<float> out(in.size(), 7.0f);
    APO_CONNECTION_PROPERTY prop;
    Process(in.data(), out.data(), 480, BUFFER_VALID, &prop);
    EXPECT_EQ(prop.u32ValidFrameCount, 480u);
    EXPECT_EQ(prop.u32BufferFlags, BUFFER_VALID);
    std::vector<float> expected = in;
    reference.Run(expected);
    ASSERT_EQ(out, expected) << "period " << period;
  }
  // A notification while the property still holds 1 keeps the effect on; setting 0 and notifying
  // again turns it off, after which output is a plain copy.
  object->OnPropertyValueChanged(L"", PKEY_FFM_EnableLFX);  // still 1
  store->SetUInt32(PKEY_FFM_EnableLFX, 0);
  object->OnPropertyValueChanged(L"", PKEY_FFM_EnableLFX);
  const std::vector<float> in = Talker(480, 2, 0.01f);
  std::vector<float> out(in.size());
  Process(in.data(), out.data(), 480);
  EXPECT_EQ(out, in);
}

TEST_F(FarFieldApo, InPlaceGivesTheSeparateBuffersResult) {
  ASSERT_NO_FATAL_FAILURE(StartStereoOn());
  std::vector<float> separate;
  for (int period = 0; period < 10; ++period) {
    const std::vector<float> in = Talker(480, 2, 0.02f);
    std::vector<float> out(in.size());
    Process(in.data(), out.data(), 480);
    separate.insert(separate.end(), out.begin(), out.end());
  }
  Unlock();
  Release();
  // The second object uses the same store and registry, so its chain starts from identical
  // parameters and state.
  Make();
  ASSERT_EQ(Init(store), S_OK);
  ASSERT_EQ(Lock(2), S_OK);
  std::vector<float> inPlace;
  for (int period = 0; period < 10; ++period) {
    std::vector<float> buf = Talker(480, 2, 0.02f);
    Process(buf.data(), buf.data(), 480);
    inPlace.insert(inPlace.end(), buf.begin(), buf.end());
  }
  EXPECT_EQ(inPlace, separate);
}

TEST_F(FarFieldApo, ASilentBufferResetsTheBlocks) {
  ASSERT_NO_FATAL_FAILURE(StartStereoOn());
  std::vector<float> loud = Talker(480, 2, 0.9f);
  // Ten loud periods drive the blocks' internal state well away from its starting point.
  for (int period = 0; period < 10; ++period) Process(loud.data(), loud.data(), 480);

  std::vector<float> silent(960, 0.0f);
  APO_CONNECTION_PROPERTY prop;
  Process(silent.data(), silent.data(), 480, BUFFER_SILENT, &prop);
  EXPECT_EQ(prop.u32ValidFrameCount, 480u);
  // The silent flag is passed on to the output along with the full frame count.
  EXPECT_EQ(prop.u32BufferFlags, BUFFER_SILENT);

  // After the reset the output is the chain's from scratch, with the
  // limiter's gain rising from 0.
  Reference reference;
  // Resetting the reference after building it models the object's reset, so both chains start from
  // the same point.
  for (CProcessBlock* b : std::initializer_list<CProcessBlock*>{&reference.boost, &reference.compress,
                                                                &reference.gain, &reference.limit})
    b->Reset();
  const std::vector<float> in = Talker(480, 2, 0.05f);
  std::vector<float> out(in.size());
  Process(in.data(), out.data(), 480);
  std::vector<float> expected = in;
  reference.Run(expected);
  EXPECT_EQ(out, expected);
}

TEST_F(FarFieldApo, WithoutAnOutputConnectionTheChainRunsInPlaceOnTheInput) {
  ASSERT_NO_FATAL_FAILURE(StartStereoOn());
  Reference reference;
  for (APO_BUFFER_FLAGS flags : {BUFFER_VALID, BUFFER_SILENT, BUFFER_VALID}) {
    SCOPED_TRACE(flags);
    std::vector<float> buf = Talker(480, 2, 0.05f);
    std::vector<float> expected = buf;
    APO_CONNECTION_PROPERTY in = {reinterpret_cast<UINT_PTR>(buf.data()), 480, flags, 0};
    APO_CONNECTION_PROPERTY* ins[] = {&in};
    // With no output connection, the object writes its result back into the input buffer.
    object->APOProcess(1, ins, 0, nullptr);
    // A silent period leaves the buffer unchanged and resets the chain, so the reference resets
    // instead of running.
    if (flags == BUFFER_SILENT) {
      for (CProcessBlock* b : std::initializer_list<CProcessBlock*>{&reference.boost, &reference.compress,
                                                                    &reference.gain, &reference.limit})
        b->Reset();
    } else {
      reference.Run(expected);
    }
    EXPECT_EQ(buf, expected);
    // The input property's frame count and flags are left unchanged.
    EXPECT_EQ(in.u32ValidFrameCount, 480u);
    EXPECT_EQ(in.u32BufferFlags, flags);
  }
}

TEST_F(FarFieldApo, MonoIsCopiedEvenWhenOnAndParametersReloadAtEveryLock) {
  WriteParams();
  SetFfm(2);
  Make();
  ASSERT_EQ(Init(store), S_OK);
  // Even with the effect on, a one-channel lock makes processing a copy.
  ASSERT_EQ(Lock(1), S_OK);
  const std::vector<float> mono = Talker(480, 1, 0.01f);
  std::vector<float> out(mono.size());
  Process(mono.data(), out.data(), 480);
  EXPECT_EQ(out, mono);
  Unlock();

  // Every block disabled from the registry: a stereo lock now copies too.
  for (const wchar_t* subkey : {L"Boost", L"Compress", L"Gain", L"Limit"}) SetParam(subkey, L"Disabled", 1);
  ASSERT_EQ(Lock(2), S_OK);
  const std::vector<float> stereo = Talker(480, 2, 0.01f);
  std::vector<float> out2(stereo.size());
  Process(stereo.data(), out2.data(), 480);
  EXPECT_EQ(out2, stereo);
}

}  // namespace

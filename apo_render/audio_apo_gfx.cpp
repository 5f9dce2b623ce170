/*
 * This render-side system-effects APO works on interleaved float buffers. It can run a noise
 * filter and an EQ, then exchange a mono downmix of each block with the far-end pipe, write the
 * answer back into the buffer, and apply the output gain. Settings reach it from three places: the
 * endpoint property store read in Initialize, the settings record and its notify thread through
 * OnSettingsChanged, and property-change notifications. Atomic fields carry these to APOProcess.
 * ValidateAndCacheConnectionInfo fixes the format, loads the EQ and noise filter from the record,
 * and only then starts the notify thread.
 */
#include "audio_apo_gfx.h"

#include <cstring>

#include "capture_settings.h"
#include "fx_property_keys.h"
#include "rt_memory.h"
#include "rt_sections.h"
#include "settings_records.h"

namespace {

// PKEY_AudioEndpoint_Disable_SysFx.
constexpr PROPERTYKEY kDisableSysFxKey = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};
// A features value with any bit outside these two is treated as 0, which switches both features
// off.
constexpr uint32_t kKnownRenderFeatures = RenderFeature::Stillvox | RenderFeature::EQ;
constexpr UINT32 kFloatBytes = sizeof(float);

// Two keys match only when both the pid and the format GUID match.
bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid); }

}  // namespace

CVXAudioAPOGFX::CVXAudioAPOGFX()
    : CBaseAudioProcessingObject(&kRenderApoRegProperties), settings(true, FALSE) {}

CVXAudioAPOGFX::~CVXAudioAPOGFX() {
  farEndPipe.Close();
  FreeRtMemory(exchangeBuffer);
  // The notification is unregistered while the enumerator is still held; the enumerator itself is
  // released only near the end.
  if (deviceEnumerator != nullptr) {
    deviceEnumerator->UnregisterEndpointNotificationCallback(this);
  }
  // Also when no notification was registered: the lock path sets the
  // callback, and it must not run into a destroyed object.
  settings.StopCallbacks();
  dumps.Close();
  if (deviceEnumerator != nullptr) {
    deviceEnumerator->Release();
  }
  if (fxStore != nullptr) {
    fxStore->Release();
  }
}

std::span<const vxcom::InterfaceEntry> CVXAudioAPOGFX::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {
      VX_INTERFACE_ENTRY_IID(CVXAudioAPOGFX, IVXAudioAPOGFX, IID_IVXAudioAPOGFX),
      VX_INTERFACE_ENTRY(CVXAudioAPOGFX, IAudioSystemEffects),
      VX_INTERFACE_ENTRY(CVXAudioAPOGFX, IMMNotificationClient),
      VX_INTERFACE_ENTRY(CVXAudioAPOGFX, IAudioProcessingObjectRT),
      VX_INTERFACE_ENTRY(CVXAudioAPOGFX, IAudioProcessingObject),
      VX_INTERFACE_ENTRY(CVXAudioAPOGFX, IAudioProcessingObjectConfiguration),
  };
  return table;
}

HRESULT CVXAudioAPOGFX::Create(REFIID riid, void** ppv) { return vxcom::CreateInstance<CVXAudioAPOGFX>(riid, ppv); }

// ---- Initialisation ------------------------------------------------------------

STDMETHODIMP CVXAudioAPOGFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  if (pbyData == nullptr) {
    return E_INVALIDARG;
  }
  if (cbDataSize == 0) {
    return E_POINTER;
  }
  // Only an APOInitSystemEffects-sized block is read as one; any other size is refused before the
  // base class sees it.
  if (cbDataSize != sizeof(APOInitSystemEffects)) {
    return E_INVALIDARG;
  }
  // A running stream keeps its store, gain, switches and far-end pipe.
  const HRESULT locked = CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
  if (FAILED(locked)) {
    return locked;
  }
  IPropertyStore* store = reinterpret_cast<const APOInitSystemEffects*>(pbyData)->pAPOSystemEffectsProperties;
  // The new store is AddRef'd before the old one is released. A null store simply drops the old
  // one.
  if (store != fxStore) {
    if (store != nullptr) {
      store->AddRef();
    }
    if (fxStore != nullptr) {
      fxStore->Release();
    }
    fxStore = store;
  }
  // The defaults are reset on every Initialize, so a property that is missing now does not keep an
  // earlier value.
  effectsEnabled = 1;
  fxFeatures = 0;
  noiseFilterOn = 0;
  outputGain = 1.0f;
  if (fxStore != nullptr) {
    ReadFxProperties();
  }

  // The enumerator is created and registered only once. If either step fails, both are undone and
  // Initialize returns that error.
  if (deviceEnumerator == nullptr) {
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&deviceEnumerator));
    if (FAILED(hr)) {
      deviceEnumerator = nullptr;
      return hr;
    }
    hr = deviceEnumerator->RegisterEndpointNotificationCallback(this);
    if (FAILED(hr)) {
      deviceEnumerator->Release();
      deviceEnumerator = nullptr;
      return hr;
    }
  }
  farEndPipe.Close();
  dumps.Open();
  return S_OK;
}

bool CVXAudioAPOGFX::ReadFxDword(const PROPERTYKEY& key, uint32_t* value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  // Only a VT_UI4 value counts; any other type leaves *value unchanged, and PropVariantClear runs
  // in every case.
  const bool read = SUCCEEDED(fxStore->GetValue(key, &v)) && v.vt == VT_UI4;
  if (read) {
    *value = v.ulVal;
  }
  PropVariantClear(&v);
  return read;
}

void CVXAudioAPOGFX::ReadFxProperties() {
  uint32_t value = 0;
  if (ReadFxDword(kDisableSysFxKey, &value)) {
    // Disable_SysFx at 0 means effects on. If the property is missing, effects stay on from the
    // reset in Initialize.
    effectsEnabled = value == 0 ? 1 : 0;
  }
  // Without the features value there is nothing to bring the record in line
  // with: the default 0 would switch every render feature off.
  if (ReadFxDword(PKEY_VXRender_Features, &value)) {
    fxFeatures = (value & ~kKnownRenderFeatures) != 0 ? 0 : value;
    RenderSettingsRecord current;
    settings.GetRecord(&current);
    if (fxFeatures != current.features) {
      SyncRecordFeatures();
    }
  }
  if (ReadFxDword(PKEY_VXRender_Gain, &value) && value >= kMinGainPercent && value <= kMaxGainPercent) {
    // The gain is stored in percent, so 150 becomes a factor of 1.5; a value outside the limits
    // keeps the factor at 1.0.
    outputGain = static_cast<float>(value / 100.0);
  }
}

void CVXAudioAPOGFX::SyncRecordFeatures() {
  uint32_t stillvox = 0;
  if (ReadFxDword(PKEY_VXRender_Stillvox, &stillvox)) {
    // When the Stillvox property is non-zero, noiseFilterOn takes the value of fxFeatures'
    // Stillvox bit; with the feature off it is 0. A missing property leaves noiseFilterOn as it
    // was.
    noiseFilterOn = stillvox != 0 ? static_cast<int32_t>(fxFeatures & RenderFeature::Stillvox) : 0;
  }
  RenderSettingsRecord copy;
  settings.GetRecord(&copy);
  copy.features = fxFeatures;
  settings.WriteRegistry(&copy);
  // The record is read again after the first write, so the second write, which adds the Stillvox
  // switch, starts from what is now stored.
  settings.GetRecord(&copy);
  copy.features = fxFeatures;
  copy.stillvox = static_cast<uint32_t>(noiseFilterOn.load());
  copy.spare56 = 0;
  settings.WriteRegistry(&copy);
}

HRESULT CVXAudioAPOGFX::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR** ppInputConnections, UINT32,
                                                       APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
  // Like every capture settings object, it stores a first run's record from
  // the capture endpoints' FX properties; the far-end path uses its features.
  CVXCaptureSettings capture(false, FALSE);
  EnterCriticalSection(&m_CritSec);
  UNCOMPRESSEDAUDIOFORMAT format;
  // Both formats are fetched into one variable and only their success matters. The channel count
  // and rate come from the base class's cached fields.
  HRESULT hr = ppInputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
  if (SUCCEEDED(hr)) {
    hr = ppOutputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
  }
  if (FAILED(hr)) {
    LeaveCriticalSection(&m_CritSec);
    return hr;
  }
  channels = static_cast<int32_t>(m_u32SamplesPerFrame);
  sampleRate = static_cast<int32_t>(m_fFramesPerSecond);
  captureFeatures = capture.m_record.features;

  eq.Setup(sampleRate, channels, 32, kEqBandwidthFactor);
  RenderSettingsRecord record;
  settings.GetRecord(&record);
  // The EQ runs only when the record's features include EQ and the record has it enabled.
  eqOn = (record.features & RenderFeature::EQ) != 0 ? static_cast<int32_t>(record.eqEnabled) : 0;
  for (int k = 0; k < kEqBandCount; ++k) {
    eqGains[k] = record.eqGains[k];
  }
  eq.SetGains(record.eqGains);
  // The gains were just applied directly, so no pending change is left for APOProcess.
  eqGainsChanged = 0;

  // The stage itself passes through the formats it does not filter.
  noiseFilter.rateRequest = sampleRate;
  noiseFilter.channelsRequest = channels;
  noiseFilterOn = (record.features & RenderFeature::Stillvox) != 0 ? static_cast<int32_t>(record.stillvox) : 0;
  noiseFilter.enableRequest = noiseFilterOn.load();

  // The callback is registered and the thread started only after every field above is set, so a
  // change that arrives is not overwritten by this setup.
  settings.RegisterCallback(&CVXAudioAPOGFX::OnSettingsChanged, this);
  settings.StartNotifyThread();
  LeaveCriticalSection(&m_CritSec);
  return S_OK;
}

// ---- Change paths --------------------------------------------------------------

void VX_STDCALL CVXAudioAPOGFX::OnSettingsChanged(int changeCode, int value, void* user) {
  // user is the pointer registered in ValidateAndCacheConnectionInfo.
  auto* self = static_cast<CVXAudioAPOGFX*>(user);
  switch (changeCode) {
    case RenderChangeCode::EQEnabled:
      self->eqOn = value;
      break;
    case RenderChangeCode::EQGains: {
      RenderSettingsRecord record;
      self->settings.GetRecord(&record);
      for (int k = 0; k < kEqBandCount; ++k) {
        self->eqGains[k] = record.eqGains[k];
      }
      // The gains are not applied here: APOProcess consumes this flag and loads them into the EQ
      // on its own thread.
      self->eqGainsChanged = 1;
      break;
    }
    case RenderChangeCode::Stillvox:
      self->noiseFilterOn = value;
      self->noiseFilter.enableRequest = value;
      break;
    default:
      break;
  }
}

STDMETHODIMP CVXAudioAPOGFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  // Changes to any other key are ignored with S_OK.
  if (fxStore == nullptr || !SameKey(key, kDisableSysFxKey)) {
    return S_OK;
  }
  PROPVARIANT v;
  PropVariantInit(&v);
  const HRESULT hr = fxStore->GetValue(key, &v);
  if (SUCCEEDED(hr) && v.vt == VT_UI4) {
    effectsEnabled = v.ulVal == 0 ? 1 : 0;
  }
  PropVariantClear(&v);
  // GetValue's result is returned even when the value is not VT_UI4 and so changes nothing.
  return hr;
}

// ---- Processing ----------------------------------------------------------------

VX_RT_CODE void STDMETHODCALLTYPE CVXAudioAPOGFX::APOProcess(UINT32, APO_CONNECTION_PROPERTY** ppInputConnections,
                                                  UINT32 u32NumOutputConnections,
                                                  APO_CONNECTION_PROPERTY** ppOutputConnections) {
  APO_CONNECTION_PROPERTY* input = ppInputConnections[0];
  APO_CONNECTION_PROPERTY* output = u32NumOutputConnections != 0 ? ppOutputConnections[0] : nullptr;
  // A silent buffer passes its frame count and flags through without any stage or gain running.
  if (input->u32BufferFlags == BUFFER_SILENT) {
    if (output != nullptr) {
      output->u32ValidFrameCount = input->u32ValidFrameCount;
      output->u32BufferFlags = input->u32BufferFlags;
    }
    return;
  }
  // For any other flag value, the output is left untouched.
  if (input->u32BufferFlags != BUFFER_VALID) {
    return;
  }
  auto* buffer = reinterpret_cast<float*>(input->pBuffer);
  // The count is of interleaved samples, so 480 frames of stereo give 960.
  const int samples = static_cast<int>(input->u32ValidFrameCount * m_u32SamplesPerFrame);
  const bool effects = effectsEnabled.load() != 0;
  if (effects) {
    // The input dump is taken before any stage changes the buffer.
    CVXRenderDumps::Append(dumps.dumpIn, buffer, static_cast<size_t>(samples) * kFloatBytes);
    if (noiseFilterOn.load() != 0) {
      noiseFilter.Process(buffer, buffer, samples);
    }
    if (eqOn.load() != 0) {
      // exchange(0) consumes the flag, so each change of gains reaches the EQ once.
      if (eqGainsChanged.exchange(0) != 0) {
        float gains[kEqBandCount];
        for (int k = 0; k < kEqBandCount; ++k) {
          gains[k] = eqGains[k].load();
        }
        eq.SetGains(gains);
      }
      eq.Process(buffer, buffer, samples);
    }
    // This can rewrite the buffer and shrink the frame count to the far end's answer.
    ExchangeFarEnd(buffer, &input->u32ValidFrameCount);
  }
  if (outputGain != 1.0f) {
    // With effects on, the count is recomputed because the exchange may have shrunk it; otherwise
    // the original count is used.
    const UINT32 n = effects ? input->u32ValidFrameCount * m_u32SamplesPerFrame : static_cast<UINT32>(samples);
    for (UINT32 i = 0; i < n; ++i) {
      buffer[i] *= outputGain;
    }
  }
  if (output == nullptr) {
    return;
  }
  // When the output is the input buffer, no copy is needed. The copy size is container bytes times
  // frames times channels.
  if (output->pBuffer != input->pBuffer) {
    std::memcpy(reinterpret_cast<void*>(output->pBuffer), buffer,
                static_cast<size_t>(m_u32BytesPerSampleContainer) * input->u32ValidFrameCount *
                    static_cast<size_t>(channels));
  }
  if (effects) {
    CVXRenderDumps::Append(dumps.dumpOut, reinterpret_cast<const void*>(output->pBuffer),
                           static_cast<size_t>(input->u32ValidFrameCount) * static_cast<size_t>(channels) * kFloatBytes);
  }
  output->u32ValidFrameCount = input->u32ValidFrameCount;
  output->u32BufferFlags = input->u32BufferFlags;
}

bool CVXAudioAPOGFX::SizeExchangeBuffer(UINT32 frames) {
  // This is one sample container per frame, because the buffer holds the mono downmix; 480 frames
  // of 4 bytes give 1920.
  const int32_t bytes = static_cast<int32_t>(frames * m_u32BytesPerSampleContainer);
  if (bytes != exchangeBufferBytes || exchangeBuffer == nullptr) {
    FreeRtMemory(exchangeBuffer);
    exchangeBuffer = static_cast<float*>(AllocRtMemory(bytes));
    // After a failed allocation the size is recorded as 0, so the next call tries again.
    exchangeBufferBytes = exchangeBuffer != nullptr ? bytes : 0;
  }
  return exchangeBuffer != nullptr;
}

void CVXAudioAPOGFX::ExchangeFarEnd(float* buffer, UINT32* frameCount) {
  const UINT32 frames = *frameCount;
  // An empty block would never reach the reader of a byte pipe.
  if (frames == 0 || !SizeExchangeBuffer(frames)) {
    return;
  }
  float* mono = exchangeBuffer;
  if (channels >= 2) {
    for (UINT32 f = 0; f < frames; ++f) {
      // The first two channels are averaged, and any others are ignored; for example, 0.4 and 0.2
      // give 0.3.
      mono[f] = (buffer[f * channels] + buffer[f * channels + 1]) * 0.5f;
    }
  } else {
    std::memcpy(mono, buffer, frames * kFloatBytes);
  }
  // The listen-only switch comes from the capture record's features cached in
  // ValidateAndCacheConnectionInfo, and is passed negated to Exchange.
  const bool listenOnly = (captureFeatures & CaptureFeature::FarEndListenOnly) != 0;
  const CVXFarEndPipeClient::Outcome outcome =
      farEndPipe.Exchange(sampleRate, mono, static_cast<int>(frames), !listenOnly,
                          CVXFarEndPipeClient::WaitMs(frames, sampleRate));
  if (outcome == CVXFarEndPipeClient::Outcome::Answered) {
    const int answered = farEndPipe.AnswerSamples();
    // The answer replaces the block, and the frame count becomes the number of samples answered.
    ExpandMono(farEndPipe.Answer(), answered, buffer, channels);
    *frameCount = static_cast<UINT32>(answered);
  } else if (outcome != CVXFarEndPipeClient::Outcome::NotSent) {
    // The capture side takes the block as the speakers' signal: while its
    // answer is late, or never asked for, they play that block, so that its
    // echo canceller hears what it was told was played.
    ExpandMono(mono, static_cast<int>(frames), buffer, channels);
  }
}

// Returns the number of interleaved samples written: 0 when frames is 0 or less, and frames times
// channels for two or more channels.
int CVXAudioAPOGFX::ExpandMono(const float* mono, int frames, float* out, int channels) {
  if (frames <= 0) {
    return 0;
  }
  if (channels < 2) {
    std::memcpy(out, mono, static_cast<size_t>(frames) * sizeof(float));
    return frames;
  }
  for (int f = 0; f < frames; ++f) {
    float* frame = out + static_cast<ptrdiff_t>(f) * channels;
    frame[0] = mono[f];
    frame[1] = mono[f];
    // Channels past the second are silenced, so the mono signal plays only on the first two.
    for (int c = 2; c < channels; ++c) {
      frame[c] = 0.0f;
    }
  }
  return frames * channels;
}

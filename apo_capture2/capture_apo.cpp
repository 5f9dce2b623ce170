/*
 * Binds one voice engine to a capture endpoint. Initialize takes the endpoint and FX property
 * stores, reads the FX properties and reconciles them with the shared settings record. It
 * registers for endpoint notifications and, once, for settings callbacks, then pushes the
 * resulting switches into the engine. ValidateAndCacheConnectionInfo records the locked format,
 * passes it to the engine and restarts the far-end thread when echo cancellation is on.
 * OnSettingsChanged and OnPropertyValueChanged later change single switches. The destructor stops
 * the callbacks and the thread before saving echo delays and releasing the stores.
 */
#include "capture_apo.h"

#include "capture_apo_registration.h"
#include "echo_delay_store.h"
#include "endpoint_notifier.h"
#include "fx_property_keys.h"

namespace {

// {BCDE0395-E52F-467C-8E3D-C4579291692E}, {A95664D2-9614-4F35-A746-DE8DB63617E6}
constexpr CLSID kMMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
constexpr IID kIMMDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
// {1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5
constexpr PROPERTYKEY kDisableSysFx = {{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

// A value counts only when the read succeeds with VT_UI4.
bool ReadUInt32(IPropertyStore* store, const PROPERTYKEY& key, uint32_t* value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  // A value of any other type is rejected, and it is still freed by PropVariantClear below.
  const bool ok = SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_UI4;
  if (ok) *value = v.ulVal;
  PropVariantClear(&v);
  return ok;
}

// The stored switch is in force when the record and the endpoint both offer it.
int32_t FromRecord(uint32_t recordFeatures, uint32_t fxFeatures, uint32_t bit, uint32_t value) {
  // For example, with the bit set in the record and a stored value of 1 but the bit clear in
  // fxFeatures, the result is 0, because the endpoint no longer offers the feature.
  return (recordFeatures & bit) != 0 && value != 0 && (fxFeatures & bit) != 0 ? 1 : 0;
}

// Holds exactly one reference. The new store is referenced before the old one is released, nullptr
// only releases, and equal pointers return early so the count stays as it is.
void Replace(IPropertyStore** held, IPropertyStore* given) {
  if (*held == given) return;
  if (given != nullptr) given->AddRef();
  if (*held != nullptr) (*held)->Release();
  *held = given;
}

}  // namespace

CVXAudioAPOLFX::CVXAudioAPOLFX() : CBaseAudioProcessingObject(&RegProperties), settings(true, FALSE) {}

CVXAudioAPOLFX::CVXAudioAPOLFX(const CVXCpuMeterClock& clock)
    : CBaseAudioProcessingObject(&RegProperties), cpuMeter(clock), settings(true, FALSE) {}

CVXAudioAPOLFX::~CVXAudioAPOLFX() {
  // Nothing the settings callback or the far-end thread touches may go
  // before they have stopped.
  settings.StopCallbacks();
  farEnd.Stop();
  // The far-end thread has stopped by now, so the delays read here are final; StartFarEndThread
  // reads the same per-endpoint values back through LoadEchoDelays.
  SaveStoredEchoDelays(EndpointInstanceId(endpointStore), engine.echoDelayLeft.load(), engine.echoDelayRight.load());
  dumps.CloseStreams();
  // The stream dumps close first, then each calibration file receives the echo channels'
  // recordings and is closed.
  dumps.WriteCalibration(engine);
  if (notifier != nullptr) {
    // Unregistration comes before the notifier is detached and its reference dropped, so the
    // enumerator stops calling it first.
    deviceEnumerator->UnregisterEndpointNotificationCallback(notifier);
    notifier->Detach();
    notifier->Release();
  }
  if (deviceEnumerator != nullptr) deviceEnumerator->Release();
  Replace(&endpointStore, nullptr);
  Replace(&fxStore, nullptr);
}

std::span<const vxcom::InterfaceEntry> CVXAudioAPOLFX::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IVXAudioAPOLFX),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IAudioSystemEffects),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IMMNotificationClient),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IAudioProcessingObjectRT),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IAudioProcessingObject),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IAudioProcessingObjectConfiguration),
      VX_INTERFACE_ENTRY(CVXAudioAPOLFX, IVXAudioAPOVersion),
  };
  return table;
}

HRESULT CVXAudioAPOLFX::Create(REFIID riid, void** ppv) { return vxcom::CreateInstance<CVXAudioAPOLFX>(riid, ppv); }

STDMETHODIMP CVXAudioAPOLFX::Reset() { return S_OK; }

STDMETHODIMP CVXAudioAPOLFX::GetVersion(UINT32* pVersion) {
  if (pVersion == nullptr) return E_POINTER;
  *pVersion = kVersion;
  return S_OK;
}

STDMETHODIMP CVXAudioAPOLFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  // A null pointer, a zero size or any size other than a whole APOInitSystemEffects is refused
  // before the base class sees the data.
  if (pbyData == nullptr) return E_INVALIDARG;
  if (cbDataSize == 0) return E_POINTER;
  if (cbDataSize != sizeof(APOInitSystemEffects)) return E_INVALIDARG;
  // A running stream keeps the switches and the engine it was locked with.
  const HRESULT locked = CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
  if (FAILED(locked)) return locked;
  // The size check above guarantees the buffer holds a whole APOInitSystemEffects.
  const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
  Replace(&endpointStore, init->pAPOEndpointProperties);
  Replace(&fxStore, init->pAPOSystemEffectsProperties);

  // Switches and options reset on each Initialize so a property missing from the new store does
  // not keep an earlier value; micGain and micSpacing change only when their property is present.
  fxFeatures = 0;
  stillvox = arrix2 = arrix3 = wavecalm = 0;
  slowMode = 0;
  cpuReportFlags = 0;
  stillvoxLevel = 0;
  effectsEnabled = 1;
  cpuThreshold = 0.3f;
  // Without an FX store all switches stay 0 and effects stay enabled.
  if (fxStore != nullptr) {
    ReadFxProperties();
    Reconcile();
  }

  // A failed registration fails Initialize after the stores have already been taken.
  const HRESULT hr = RegisterEndpointNotification();
  if (FAILED(hr)) return hr;
  // The settings callback is registered once per object; the destructor's StopCallbacks ends it.
  if (!callbackRegistered) {
    settings.RegisterCallback(OnSettingsChanged, this);
    callbackRegistered = true;
  }
  // Runs after reconciliation so the engine receives the final switch values.
  SetUpEngine();
  // Only the first call opens the dump files.
  dumps.OpenDumpFiles();
  return S_OK;
}

void CVXAudioAPOLFX::ReadFxProperties() {
  uint32_t v = 0;
  // DisableSysFx nonzero turns effects off; 0 gives effectsEnabled 1.
  if (ReadUInt32(fxStore, kDisableSysFx, &v)) effectsEnabled = v == 0 ? 1 : 0;
  // Any bit outside kAllowed discards the whole mask, so a single unknown bit disables every
  // feature.
  if (ReadUInt32(fxStore, PKEY_VXCapture_Features, &v)) fxFeatures = (v & ~CaptureFeature::kAllowed) != 0 ? 0 : v;
  if (ReadUInt32(fxStore, PKEY_VXCapture_MicGain, &v)) {
    micGain = 1.0f;
    // Stored in tenths: 25 gives 2.5. A value outside 5..400 gives 1.0, so the usable gain is 0.5
    // to 40.
    if (v >= 5 && v <= 400) micGain = static_cast<float>(v) / 10.0f;
  }
  if (ReadUInt32(fxStore, PKEY_VXCapture_MicSpacing, &v)) {
    micSpacing = 80;
    // Values from 60 to 100 are used as they are; anything else gives 80.
    if (v >= 60 && v <= 100) micSpacing = static_cast<int32_t>(v);
  }
  if (ReadUInt32(fxStore, PKEY_VXCapture_SlowMode, &v)) slowMode = static_cast<int32_t>(v);
  // Stored as a percentage: 30 gives 0.30. A value outside 11..99 leaves the 0.3 set in
  // Initialize.
  if (ReadUInt32(fxStore, PKEY_VXCapture_CpuThreshold, &v) && v >= 11 && v <= 99)
    cpuThreshold = static_cast<float>(v) / 100.0f;
  if (ReadUInt32(fxStore, PKEY_VXCapture_CpuReport, &v)) cpuReportFlags = v;
  if (ReadUInt32(fxStore, PKEY_VXCapture_StillvoxLevel, &v)) stillvoxLevel = static_cast<int32_t>(v);
}

void CVXAudioAPOLFX::Reconcile() {
  CaptureSettingsRecord rec;
  settings.GetRecord(&rec);
  const uint32_t held = rec.features;
  const uint32_t offered = fxFeatures;
  // A nonzero features mask means a record already exists, and its switch values win over the FX
  // store.
  if (held != 0) {
    // The record is widened when the endpoint offers bits it lacks. For example, held 0x1 and
    // offered 0x3 writes 0x3, and the record is then read back after a 10 ms pause.
    if ((held & offered) != offered) {
      CaptureSettingsRecord widened = rec;
      widened.features = held | offered;
      settings.WriteRegistry(&widened);
      Sleep(10);
      settings.GetRecord(&rec);
    }
    TakeSwitchesFromRecord(rec);
    return;
  }
  // An empty mask takes the switches from the FX properties and seeds the record with them.
  TakeSwitchesFromFx();
  // The endpoint's offer first, then the switches chosen from it.
  CaptureSettingsRecord offer = rec;
  offer.features = offered;
  settings.WriteRegistry(&offer);
  CaptureSettingsRecord first = offer;
  first.stillvox = static_cast<uint32_t>(stillvox.load());
  first.arrix2 = static_cast<uint32_t>(arrix2.load());
  first.arrix3 = static_cast<uint32_t>(arrix3.load());
  first.wavecalm = static_cast<uint32_t>(wavecalm.load());
  first.beamDirection = beamDirection.load();
  first.spare32 = 0;
  // Gain goes back in tenths, 2.5 becomes 25, which is the unit ReadFxProperties reads.
  first.micGain = static_cast<uint32_t>(micGain * 10.0f);
  settings.WriteRegistry(&first);
}

void CVXAudioAPOLFX::TakeSwitchesFromRecord(const CaptureSettingsRecord& rec) {
  const uint32_t r = rec.features;
  const uint32_t f = fxFeatures;
  stillvox = FromRecord(r, f, CaptureFeature::Stillvox, rec.stillvox);
  arrix2 = FromRecord(r, f, CaptureFeature::Arrix2, rec.arrix2);
  arrix3 = FromRecord(r, f, CaptureFeature::Arrix3, rec.arrix3);
  wavecalm = FromRecord(r, f, CaptureFeature::Wavecalm, rec.wavecalm);
  // Beam direction needs BeamSteering in both the record and the endpoint's mask; otherwise it is
  // 0.
  beamDirection = (f & r & CaptureFeature::BeamSteering) != 0 ? rec.beamDirection : 0;
}

void CVXAudioAPOLFX::TakeSwitchesFromFx() {
  const uint32_t f = fxFeatures;
  uint32_t v = 0;
  // A switch missing from the FX store keeps the 0 that Initialize set.
  if (ReadUInt32(fxStore, PKEY_VXCapture_Stillvox, &v)) stillvox = v != 0 && (f & CaptureFeature::Stillvox) ? 1 : 0;
  if (ReadUInt32(fxStore, PKEY_VXCapture_Arrix2, &v)) arrix2 = v != 0 && (f & CaptureFeature::Arrix2) ? 1 : 0;
  // Arrix2 is read first so that an enabled Arrix3 can override it.
  if (ReadUInt32(fxStore, PKEY_VXCapture_Arrix3, &v)) {
    if (v != 0 && (f & CaptureFeature::Arrix3)) {
      arrix3 = 1;
      arrix2 = 0;
    } else {
      arrix3 = 0;
    }
  }
  // Cleared even when the property is absent, unlike the other switches.
  beamDirection = 0;
  if (ReadUInt32(fxStore, PKEY_VXCapture_BeamDirection, &v) && v != 0 && (f & CaptureFeature::BeamSteering))
    beamDirection = static_cast<int32_t>(v);
  // Read last, so with all four switches on, only wavecalm stays on.
  if (ReadUInt32(fxStore, PKEY_VXCapture_Wavecalm, &v)) {
    if (v != 0 && (f & CaptureFeature::Wavecalm)) {
      wavecalm = 1;
      arrix2 = arrix3 = stillvox = 0;
    } else {
      wavecalm = 0;
    }
  }
}

HRESULT CVXAudioAPOLFX::RegisterEndpointNotification() {
  // A second Initialize keeps the registration it has.
  if (notifier != nullptr) return S_OK;
  // The enumerator is kept across calls; on failure it is reset to null so the next Initialize
  // tries again.
  if (deviceEnumerator == nullptr) {
    const HRESULT hr = CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIMMDeviceEnumerator,
                                        reinterpret_cast<void**>(&deviceEnumerator));
    if (FAILED(hr)) {
      deviceEnumerator = nullptr;
      return hr;
    }
  }
  // The notifier forwards to this object; its initial reference passes to notifier on success and
  // is released if registration fails.
  CVXEndpointNotifier* client = vxcom::CreateObject<CVXEndpointNotifier>(static_cast<IMMNotificationClient*>(this));
  if (client == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = deviceEnumerator->RegisterEndpointNotificationCallback(client);
  if (FAILED(hr)) {
    client->Release();
    return hr;
  }
  notifier = client;
  return S_OK;
}

void CVXAudioAPOLFX::SetEngineFeature(EngineFeature id, int32_t value) {
  VXEngineSetting s;
  s.id = static_cast<int32_t>(id);
  s.value = value;
  engine.SetFeature(s);
}

// Reads the settings record afresh on each call.
bool CVXAudioAPOLFX::ListenOnly() {
  CaptureSettingsRecord rec;
  settings.GetRecord(&rec);
  return (rec.features & CaptureFeature::FarEndListenOnly) != 0;
}

void CVXAudioAPOLFX::SetUpEngine() {
  SetEngineFeature(EngineFeature::Stillvox, stillvox);
  SetEngineFeature(EngineFeature::Arrix2, arrix2);
  SetEngineFeature(EngineFeature::Arrix3, arrix3);
  SetEngineFeature(EngineFeature::Wavecalm, wavecalm);
  // Angle and spacing reach the engine only when the endpoint offers steering.
  if (fxFeatures & CaptureFeature::BeamSteering) {
    engine.steerAngle = beamDirection.load();
    engine.micSpacing = micSpacing;
    engine.steerRequest = 1;
  }
  // Listen-only turns the engine's probe off.
  if (ListenOnly()) engine.probeEnabled = 0;
  // With neither array feature offered, the engine runs in its no-array mode.
  if ((fxFeatures & (CaptureFeature::Arrix2 | CaptureFeature::Arrix3)) == 0) engine.noArrayMode = 1;
  // A zero leaves the engine's own default in place.
  if (slowMode != 0) engine.slowMode = slowMode.load();
  if (stillvoxLevel != 0) engine.SetSpectralLevel(stillvoxLevel);
}

void VX_STDCALL CVXAudioAPOLFX::OnSettingsChanged(int changeCode, int value, void* user) {
  auto* self = static_cast<CVXAudioAPOLFX*>(user);
  // A change is ignored when it repeats the current value or the endpoint does not offer the
  // feature; unknown codes fall to the default case.
  const uint32_t f = self->fxFeatures;
  switch (changeCode) {
    case CaptureChangeCode::Stillvox:
      if (value != self->stillvox && (f & CaptureFeature::Stillvox)) {
        self->stillvox = value;
        self->SetEngineFeature(EngineFeature::Stillvox, value);
      }
      break;
    case CaptureChangeCode::Arrix2:
      if (value != self->arrix2 && (f & CaptureFeature::Arrix2)) {
        self->arrix2 = value;
        self->SetEngineFeature(EngineFeature::Arrix2, value);
      }
      break;
    case CaptureChangeCode::Arrix3:
      if (value != self->arrix3 && (f & CaptureFeature::Arrix3)) {
        self->arrix3 = value;
        self->SetEngineFeature(EngineFeature::Arrix3, value);
      }
      break;
    case CaptureChangeCode::Wavecalm:
      if (value != self->wavecalm && (f & CaptureFeature::Wavecalm)) {
        // Without its far end echo cancellation stays off, and a later "on"
        // report tries again.
        if (value != 0 && !self->farEnd.Running() && !self->StartFarEndThread()) break;
        self->wavecalm = value;
        self->SetEngineFeature(EngineFeature::Wavecalm, value);
        // Switching off leaves the thread and the channels, merely inactive.
        self->engine.SetEchoActive(value);
      }
      break;
    case CaptureChangeCode::BeamDirection:
      // Follows the same steps as SetUpEngine, using the micSpacing read at Initialize.
      if (value != self->beamDirection && (f & CaptureFeature::BeamSteering)) {
        self->beamDirection = value;
        self->engine.steerAngle = value;
        self->engine.micSpacing = self->micSpacing;
        self->engine.steerRequest = 1;
      }
      break;
    default:
      break;
  }
}

STDMETHODIMP CVXAudioAPOLFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  if (fxStore == nullptr) return S_OK;
  // Only the DisableSysFx key matters, and the device id is not compared, so a change on any
  // endpoint rereads this store.
  if (!IsEqualGUID(key.fmtid, kDisableSysFx.fmtid) || key.pid != kDisableSysFx.pid) return S_OK;
  PROPVARIANT v;
  PropVariantInit(&v);
  const HRESULT hr = fxStore->GetValue(kDisableSysFx, &v);
  if (SUCCEEDED(hr) && v.vt == VT_UI4) effectsEnabled = v.ulVal == 0 ? 1 : 0;
  PropVariantClear(&v);
  // Returns GetValue's result, so a failed read is reported while effectsEnabled stays unchanged.
  return hr;
}

HRESULT CVXAudioAPOLFX::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR** ppInputConnections, UINT32,
                                                       APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
  UNCOMPRESSEDAUDIOFORMAT format;
  // Both formats are queried only to fail on error; channels and rate come from the base class's
  // cached members.
  HRESULT hr = ppInputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
  if (FAILED(hr)) return hr;
  hr = ppOutputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
  if (FAILED(hr)) return hr;
  channels = static_cast<int32_t>(m_u32SamplesPerFrame);
  sampleRate = static_cast<int32_t>(m_fFramesPerSecond);
  // Supported means 8000 to 192000 Hz and 1 to 4 channels: 48000 Hz stereo is processed, while 6
  // channels is copied through.
  const bool supported = sampleRate >= kMinRate && sampleRate <= kMaxRate && channels >= 1 && channels <= kMaxChannels;
  formatSupported = supported ? 1 : 0;
  // The engine has its format before a far end can connect: the echo rate
  // it chooses then stays for the engine's life.
  if (supported) {
    engine.nearRateRequest = sampleRate;
    engine.nearChannelsRequest = channels;
  }
  // Each lock stops the thread; it restarts only when wavecalm is on and the format is supported.
  farEnd.Stop();
  if (wavecalm != 0 && supported) StartFarEndThread();
  return S_OK;
}

void CVXAudioAPOLFX::LoadEchoDelays(int* left, int* right) {
  LoadStoredEchoDelays(EndpointInstanceId(endpointStore), left, right);
}

bool CVXAudioAPOLFX::StartFarEndThread() {
  // A stream copied through serves no far end: its echo channels would
  // calibrate for ever. The next supported lock starts the thread.
  if (formatSupported == 0) return true;
  CVXFarEndPipeServer::Session session;
  session.engine = &engine;
  session.dumps = &dumps;
  session.sampleRate = sampleRate;
  session.listenOnly = ListenOnly();
  // The delays stored for this endpoint instance seed the session.
  LoadEchoDelays(&session.echoDelayLeft, &session.echoDelayRight);
  if (farEnd.Start(session)) return true;
  // Clearing wavecalm lets the next "on" report pass the changed-value check and try again.
  wavecalm = 0;
  return false;
}

CVXAudioAPOLFX::State CVXAudioAPOLFX::GetState() const {
  return {stillvox.load(),       arrix2.load(),     arrix3.load(),   wavecalm.load(),
          beamDirection.load(),  micSpacing,        slowMode.load(), effectsEnabled.load(),
          formatSupported.load(), fxFeatures,       cpuReportFlags,  stillvoxLevel,
          cpuThreshold,          micGain,           cpuUsage.load(), channels,
          sampleRate,            farEnd.Running()};
}

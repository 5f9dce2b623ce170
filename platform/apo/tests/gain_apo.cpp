/*
 * Implements the gain APO: its registration properties and server scripts, its creation, and its
 * processing path. Initialize keeps the FX property store and reads the gain from it, and a
 * property-change notification for the gain key reads it again. The validation in LockForProcess
 * copies the locked channel count, and APOProcess scales each sample by the gain. Counters updated
 * along the way are handed out through GetCounts.
 */
#include "gain_apo.h"

#include <cstring>

const APO_REG_PROPERTIES kGainApoRegProperties = {
    CLSID_VXGainApo,
    static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT),
    L"CVXGainApo",
    L"Test APO of the APO layer",
    1,
    0,
    1,
    1,
    1,
    1,
    0xFFFFFFFF,
    1,
    {IID_IAudioProcessingObject},
};

namespace {

// %APPID% is filled from the replacements set in GainApoServer. The shared AppID and CLSID roots
// are NoRemove, so unregistering leaves them, while the class key is ForceRemove.
const vxcom::RegRow kAppIdRows[] = {
    {L"AppID", vxcom::KeyMode::NoRemove},
    {L"AppID\\%APPID%", vxcom::KeyMode::Normal, nullptr, L"VXGainApo"},
    {L"AppID\\VXGainApo.DLL", vxcom::KeyMode::Normal, L"AppID", L"%APPID%"},
};
const vxcom::RegRow kClassRows[] = {
    {L"CLSID", vxcom::KeyMode::NoRemove},
    {L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}", vxcom::KeyMode::ForceRemove, nullptr, L"VXGainApo Class"},
    {L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}\\InprocServer32", vxcom::KeyMode::Normal, nullptr, L"%MODULE%"},
    {L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}\\InprocServer32", vxcom::KeyMode::Normal, L"ThreadingModel",
     L"Both"},
};
const vxcom::RegScript kScripts[] = {{HKEY_CLASSES_ROOT, kAppIdRows}, {HKEY_CLASSES_ROOT, kClassRows}};

}  // namespace

vxcom::ServerRegistration GainApoServer() {
  vxcom::ServerRegistration server;
  server.scripts = kScripts;
  server.replacements = {{L"APPID", kGainApoAppId}};
  server.typeLibrary = true;
  return server;
}

CVXGainApo::~CVXGainApo() {
  if (m_fxStore) m_fxStore->Release();
}

std::span<const vxcom::InterfaceEntry> CVXGainApo::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {
      VX_INTERFACE_ENTRY_IID(CVXGainApo, IVXGainApo, IID_IVXGainApo),
      VX_INTERFACE_ENTRY(CVXGainApo, IAudioSystemEffects),
      VX_INTERFACE_ENTRY(CVXGainApo, IMMNotificationClient),
      VX_INTERFACE_ENTRY(CVXGainApo, IAudioProcessingObjectRT),
      VX_INTERFACE_ENTRY(CVXGainApo, IAudioProcessingObject),
      VX_INTERFACE_ENTRY(CVXGainApo, IAudioProcessingObjectConfiguration),
      VX_INTERFACE_ENTRY_IID(CVXGainApo, IVXGainApoProbe, IID_IVXGainApoProbe),
  };
  return table;
}

HRESULT CVXGainApo::Create(REFIID riid, void** ppv) { return vxcom::CreateInstance<CVXGainApo>(riid, ppv); }

void CVXGainApo::ReadGain() {
  PROPVARIANT v;
  PropVariantInit(&v);
  // Keeps the previous gain, 100 at first, when there is no store, the read fails, or the value is
  // not VT_UI4.
  if (m_fxStore && SUCCEEDED(m_fxStore->GetValue(PKEY_VXGainApo_Gain, &v)) && v.vt == VT_UI4) {
    m_gainPercent = v.ulVal;
  }
  PropVariantClear(&v);
}

STDMETHODIMP CVXGainApo::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  if (!pbyData) return E_INVALIDARG;
  if (cbDataSize == 0) return E_POINTER;
  if (cbDataSize != sizeof(APOInitSystemEffects)) return E_INVALIDARG;
  const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
  IPropertyStore* fx = init->pAPOSystemEffectsProperties;
  // Takes a reference on the new store before releasing the old one; passing the same store again
  // changes nothing.
  if (fx != m_fxStore) {
    if (fx) fx->AddRef();
    if (m_fxStore) m_fxStore->Release();
    m_fxStore = fx;
  }
  m_hasEndpointStore = init->pAPOEndpointProperties != nullptr;
  ++m_initializeCalls;
  ReadGain();
  return CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
}

HRESULT CVXGainApo::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                                   APO_CONNECTION_DESCRIPTOR**) {
  m_channels = m_u32SamplesPerFrame;  // cached by the base before this call
  return S_OK;
}

void STDMETHODCALLTYPE CVXGainApo::APOProcess(UINT32, APO_CONNECTION_PROPERTY** ppInputConnections, UINT32,
                                              APO_CONNECTION_PROPERTY** ppOutputConnections) {
  APO_CONNECTION_PROPERTY* in = ppInputConnections[0];
  APO_CONNECTION_PROPERTY* out = ppOutputConnections[0];
  switch (in->u32BufferFlags) {
    case BUFFER_VALID: {
      const float* src = reinterpret_cast<const float*>(in->pBuffer);
      float* dst = reinterpret_cast<float*>(out->pBuffer);
      // The gain is a percentage, so 50 gives 0.5. The loop covers frames times channels
      // interleaved samples; for example, 480 stereo frames are 960 floats.
      float gain = static_cast<float>(m_gainPercent.load()) / 100.0f;
      for (UINT32 i = 0; i < in->u32ValidFrameCount * m_channels; ++i) dst[i] = src[i] * gain;
      ++m_validCalls;
      break;
    }
    case BUFFER_SILENT:
      ++m_silentCalls;
      break;
    // An unknown buffer flag is only counted: the output's frame count and flags are left as they
    // were, and no frames are added.
    default:
      ++m_invalidCalls;
      return;
  }
  m_frames += in->u32ValidFrameCount;
  out->u32ValidFrameCount = in->u32ValidFrameCount;
  out->u32BufferFlags = in->u32BufferFlags;
}

STDMETHODIMP CVXGainApo::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  ++m_notifications;
  // Other property changes are counted but do not read the gain again.
  if (IsEqualGUID(key.fmtid, PKEY_VXGainApo_Gain.fmtid) && key.pid == PKEY_VXGainApo_Gain.pid) ReadGain();
  return S_OK;
}

STDMETHODIMP CVXGainApo::GetCounts(GainApoCounts* counts) {
  if (!counts) return E_POINTER;
  counts->initializeCalls = m_initializeCalls;
  counts->validCalls = m_validCalls;
  counts->silentCalls = m_silentCalls;
  counts->invalidCalls = m_invalidCalls;
  counts->frames = m_frames;
  counts->notifications = m_notifications;
  // The channels, rate and lock state are read from the base's cache.
  counts->lockedChannels = m_u32SamplesPerFrame;
  counts->lockedFramesPerSecond = m_fFramesPerSecond;
  counts->gainPercent = m_gainPercent;
  counts->locked = IsLocked();
  counts->hasEndpointStore = m_hasEndpointStore;
  return S_OK;
}

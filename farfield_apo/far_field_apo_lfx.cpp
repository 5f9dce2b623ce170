/*
 * Runs a Windows audio processing object. When the switch is on and frames are two-channel float,
 * it passes each valid buffer through the boost, compressor, gain block and limiter, in that
 * order. Initialize takes the effect property store and syncs the switch with a DWORD registry
 * value, and the registry value wins. Property changes, registry notifications and the processing
 * thread all share that atomic switch. LockForProcess loads the four blocks at the negotiated rate
 * and channel count before APOProcess runs, and silent buffers reset them.
 */
#include "far_field_apo_lfx.h"

#include <cstring>

#include "audio_media_type.h"
#include "process_block.h"
#include "registry_param_source.h"
#include "rt_sections.h"

// Shared with DllRegisterServer: in-place processing, one input and one output connection, and one
// listed interface.
VX_RT_DATA const APO_REG_PROPERTIES kFarFieldRegProperties = {
    CLSID_FarFieldAPOLFX,
    static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT),
    L"Far Field Microphone LFX",
    L"Copyright (C) Zintor. All rights reserved.",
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

// %APPID% is filled from the replacement FarFieldServer sets; the shared AppID root is NoRemove,
// so unregistering leaves it.
const vxcom::RegRow kAppIdRows[] = {
    {L"AppID", vxcom::KeyMode::NoRemove},
    {L"AppID\\%APPID%", vxcom::KeyMode::Normal, nullptr, L"DistVoxFx"},
    {L"AppID\\DistVoxFx.DLL", vxcom::KeyMode::Normal, L"AppID", L"%APPID%"},
};
// The class key is ForceRemove; its in-process server entry points at %MODULE% with the Both
// threading model.
const vxcom::RegRow kClassRows[] = {
    {L"CLSID", vxcom::KeyMode::NoRemove},
    {L"CLSID\\{489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}", vxcom::KeyMode::ForceRemove, nullptr, L"FarFieldAPOLFX Class"},
    {L"CLSID\\{489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}\\InprocServer32", vxcom::KeyMode::Normal, nullptr, L"%MODULE%"},
    {L"CLSID\\{489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}\\InprocServer32", vxcom::KeyMode::Normal, L"ThreadingModel",
     L"Both"},
};
const vxcom::RegScript kScripts[] = {{HKEY_CLASSES_ROOT, kAppIdRows}, {HKEY_CLASSES_ROOT, kClassRows}};

// Accepts uncompressed float, plain or extensible, with at most two channels of 4 bytes each:
// stereo float needs nBlockAlign 8, and 16-bit PCM fails on the tag.
bool IsFloatStereoOrMono(const WAVEFORMATEX& format) {
  bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The sub-format lies beyond the base record: read only what cbSize covers.
    constexpr WORD kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    isFloat = format.cbSize >= kExtensibleExtra &&
              IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat, kSubtypeIeeeFloat);
  }
  return isFloat && format.nChannels <= 2 && format.nBlockAlign == 4 * format.nChannels;
}

// Trace points of the effect; they go nowhere.
void Trace(const char*) {}

}  // namespace

vxcom::ServerRegistration FarFieldServer() {
  vxcom::ServerRegistration server;
  server.scripts = kScripts;
  server.replacements = {{L"APPID", kFarFieldAppId}};
  server.typeLibrary = true;
  return server;
}

// Starts notification on the key that ReadFFM and WriteFFM use; the destructor stops it.
CFarFieldAPOLFX::CFarFieldAPOLFX() : CBaseAudioProcessingObject(&kFarFieldRegProperties) {
  StartNotify(kFfmKeyPath);
}

CFarFieldAPOLFX::~CFarFieldAPOLFX() {
  Trace("CFarFieldAPOLFX::~CFarFieldAPOLFX");
  if (m_pEnumerator) {
    m_pEnumerator->UnregisterEndpointNotificationCallback(this);
    m_pEnumerator->Release();
  }
  if (m_pFxProperties) m_pFxProperties->Release();
  StopNotify();
}

std::span<const vxcom::InterfaceEntry> CFarFieldAPOLFX::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {
      VX_INTERFACE_ENTRY(CFarFieldAPOLFX, IAudioSystemEffects),
      VX_INTERFACE_ENTRY(CFarFieldAPOLFX, IAudioProcessingObjectRT),
      VX_INTERFACE_ENTRY(CFarFieldAPOLFX, IAudioProcessingObject),
      VX_INTERFACE_ENTRY(CFarFieldAPOLFX, IAudioProcessingObjectConfiguration),
      VX_INTERFACE_ENTRY(CFarFieldAPOLFX, IMMNotificationClient),
  };
  return table;
}

HRESULT CFarFieldAPOLFX::Create(REFIID riid, void** ppv) {
  return vxcom::CreateInstance<CFarFieldAPOLFX>(riid, ppv);
}

// Only a VT_UI4 value changes the switch; any other type leaves it as it is and still returns the
// read's result. The caller must hold a property store.
HRESULT CFarFieldAPOLFX::ReadEnableProperty(bool exchange) {
  PROPVARIANT value;
  PropVariantInit(&value);
  const HRESULT hr = m_pFxProperties->GetValue(PKEY_FFM_EnableLFX, &value);
  if (SUCCEEDED(hr) && value.vt == VT_UI4) {
    if (exchange)
      m_fEnableLFX.exchange(value.ulVal);
    else
      m_fEnableLFX.store(value.ulVal);
  }
  PropVariantClear(&value);
  return hr;
}

// Checks run in this order: null data, zero size, then the exact APOInitSystemEffects size.
STDMETHODIMP CFarFieldAPOLFX::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  Trace("CFarFieldAPOLFX::Initialize");
  if (!pbyData) return E_INVALIDARG;
  if (cbDataSize == 0) return E_POINTER;
  if (cbDataSize != sizeof(APOInitSystemEffects)) return E_INVALIDARG;
  // A running stream keeps its store and its switch.
  HRESULT hr = CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
  if (FAILED(hr)) return hr;
  const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
  IPropertyStore* fx = init->pAPOSystemEffectsProperties;
  // Only a different store is swapped in; the new one gains a reference before the old one loses
  // its own.
  if (fx != m_pFxProperties) {
    if (fx) fx->AddRef();
    if (m_pFxProperties) m_pFxProperties->Release();
    m_pFxProperties = fx;
  }
  if (m_pFxProperties) ReadEnableProperty(false);

  DWORD ffm = 0;
  // A registry value of 2 or more switches on and anything lower switches off. If the value cannot
  // be read, it is written from the switch instead: 2 for on, 1 for off.
  if (ReadFFM(&ffm) == ERROR_SUCCESS)
    m_fEnableLFX.exchange(ffm >= 2 ? 1 : 0);
  else
    WriteFFM(m_fEnableLFX.load() ? 2 : 1);

  // Registered once per object, however often the engine initialises it.
  if (m_pEnumerator) return S_OK;
  hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                        reinterpret_cast<void**>(&m_pEnumerator));
  // The pointer is cleared so a later Initialize tries again.
  if (FAILED(hr)) {
    m_pEnumerator = nullptr;
    return hr;
  }
  hr = m_pEnumerator->RegisterEndpointNotificationCallback(this);
  // Without a registered callback the enumerator is dropped, so a later Initialize retries; this
  // failure is returned.
  if (FAILED(hr)) {
    m_pEnumerator->Release();
    m_pEnumerator = nullptr;
  }
  return hr;
}

// Ignores other keys, and any change that arrives before a store is held.
STDMETHODIMP CFarFieldAPOLFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  if (!m_pFxProperties) return S_OK;
  if (!IsEqualGUID(key.fmtid, PKEY_FFM_EnableLFX.fmtid) || key.pid != PKEY_FFM_EnableLFX.pid) return S_OK;
  return ReadEnableProperty(true);
}

STDMETHODIMP CFarFieldAPOLFX::IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                     IAudioMediaType* pRequestedInputFormat,
                                                     IAudioMediaType** ppSupportedInputFormat) {
  if (!ppSupportedInputFormat || !pRequestedInputFormat) return E_POINTER;
  BOOL compressed = TRUE;
  const WAVEFORMATEX* format = pRequestedInputFormat->GetAudioFormat();
  if (SUCCEEDED(pRequestedInputFormat->IsCompressedFormat(&compressed)) && !compressed && format &&
      IsFloatStereoOrMono(*format)) {
    return CBaseAudioProcessingObject::IsInputFormatSupported(pOppositeFormat, pRequestedInputFormat,
                                                              ppSupportedInputFormat);
  }
  // Unsupported or unreadable formats get a stereo float counter-offer and S_FALSE.
  ProposeFloatStereoFormat(pRequestedInputFormat, ppSupportedInputFormat);
  return S_FALSE;
}

// The offer keeps the requested rate, or 0 if the request has no format: at 48000 Hz, 8-byte
// frames give 384000 bytes per second. *proposed is set only on success.
HRESULT CFarFieldAPOLFX::ProposeFloatStereoFormat(IAudioMediaType* requested, IAudioMediaType** proposed) {
  const WAVEFORMATEX* format = requested->GetAudioFormat();
  const DWORD rate = format ? format->nSamplesPerSec : 0;
  WAVEFORMATEXTENSIBLE wfx = {};
  wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wfx.Format.nChannels = 2;
  wfx.Format.nSamplesPerSec = rate;
  wfx.Format.nAvgBytesPerSec = rate * 8;
  wfx.Format.nBlockAlign = 8;
  wfx.Format.wBitsPerSample = 32;
  wfx.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wfx.Samples.wValidBitsPerSample = 32;
  wfx.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  wfx.SubFormat = kSubtypeIeeeFloat;
  IAudioMediaType* type = nullptr;
  const HRESULT hr = CreateAudioMediaType(&wfx.Format, sizeof wfx, &type);
  if (SUCCEEDED(hr)) *proposed = type;
  return hr;
}

STDMETHODIMP CFarFieldAPOLFX::LockForProcess(UINT32 u32NumInputConnections,
                                             APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                             UINT32 u32NumOutputConnections,
                                             APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
  Trace("CFarFieldAPOLFX::LockForProcess");
  // The base class runs first; then the first input's format gives each block its rate and samples
  // per frame.
  HRESULT hr = CBaseAudioProcessingObject::LockForProcess(u32NumInputConnections, ppInputConnections,
                                                          u32NumOutputConnections, ppOutputConnections);
  if (FAILED(hr)) return hr;
  UNCOMPRESSEDAUDIOFORMAT format;
  hr = ppInputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
  if (FAILED(hr)) return hr;
  const CRegistryParamSource registry;
  CProcessBlock* blocks[] = {&m_boost, &m_compress, &m_gainBlock, &m_limit};
  // Same order as the processing chain; LoadData's results do not change the S_OK returned.
  for (CProcessBlock* block : blocks)
    block->LoadData(registry, kDistVoxParamRoot, format.fFramesPerSecond, format.dwSamplesPerFrame);
  return S_OK;
}

STDMETHODIMP CFarFieldAPOLFX::UnlockForProcess() {
  const HRESULT hr = CBaseAudioProcessingObject::UnlockForProcess();
  // Failures pass through; any success code, S_FALSE included, becomes S_OK.
  return hr < 0 ? hr : S_OK;
}

VX_RT_CODE void STDMETHODCALLTYPE CFarFieldAPOLFX::APOProcess(UINT32, APO_CONNECTION_PROPERTY** ppInputConnections,
                                                   UINT32 u32NumOutputConnections,
                                                   APO_CONNECTION_PROPERTY** ppOutputConnections) {
  APO_CONNECTION_PROPERTY* in = ppInputConnections[0];
  // Without an output connection the effect works in place on the input.
  APO_CONNECTION_PROPERTY* out = u32NumOutputConnections != 0 ? ppOutputConnections[0] : nullptr;
  const UINT32 frames = in->u32ValidFrameCount;
  switch (in->u32BufferFlags) {
    // A silent buffer clears every block's windows and gains, so the chain starts afresh on the
    // next valid buffer.
    case BUFFER_SILENT: {
      CProcessBlock* blocks[] = {&m_boost, &m_compress, &m_gainBlock, &m_limit};
      for (CProcessBlock* block : blocks) block->Reset();
      break;
    }
    case BUFFER_VALID: {
      const auto* src = reinterpret_cast<const float*>(in->pBuffer);
      auto* dst = reinterpret_cast<float*>(out ? out->pBuffer : in->pBuffer);
      // The chain needs stereo: the boost reads the input and writes the destination, and the
      // other blocks work in place on it.
      if (m_fEnableLFX.load(std::memory_order_relaxed) && m_u32SamplesPerFrame == 2) {
        m_boost.Process(src, dst, frames);
        m_compress.Process(dst, dst, frames);
        m_gainBlock.Process(dst, dst, frames);
        m_limit.Process(dst, dst, frames);
      } else if (out && in->pBuffer != out->pBuffer) {
        std::memcpy(dst, src, static_cast<size_t>(m_u32BytesPerSampleContainer) * m_u32SamplesPerFrame * frames);
      }
      break;
    }
    default:
      // Other flags leave the output's count and flags untouched.
      return;
  }
  if (!out) return;
  out->u32ValidFrameCount = frames;
  out->u32BufferFlags = in->u32BufferFlags;
}

// Stores 0 through value when the read fails and returns the registry code; callers treat 2 or
// more as on.
LONG CFarFieldAPOLFX::ReadFFM(DWORD* value) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFfmKeyPath, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD data = 0;
  DWORD size = sizeof data;
  rc = RegQueryValueExW(key, kFfmValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  *value = rc == ERROR_SUCCESS ? data : 0;
  RegCloseKey(key);
  return rc;
}

// Creates the key if it is missing; this needs write access under HKEY_LOCAL_MACHINE, and the
// registry code is returned.
LONG CFarFieldAPOLFX::WriteFFM(DWORD value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFfmKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetKeyValueW(key, nullptr, kFfmValueName, REG_DWORD, &value, sizeof value);
  RegCloseKey(key);
  return rc;
}

// An unreadable value leaves the switch as it was; the result is always TRUE.
BOOL CFarFieldAPOLFX::OnRegistryChange(HKEY) {
  DWORD ffm = 0;
  if (ReadFFM(&ffm) == ERROR_SUCCESS) m_fEnableLFX.exchange(ffm >= 2 ? 1 : 0);
  return TRUE;
}

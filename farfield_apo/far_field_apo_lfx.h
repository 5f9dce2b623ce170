// The far-field microphone effect: boost, compressor, gain and limiter in
// place on float stereo capture audio, switched by the endpoint's FX property
// and the "FFM" registry value, whichever changed last.
#pragma once

#include <windows.h>

#include <atomic>
#include <span>

#include "base_audio_processing_object.h"
#include "com_object.h"
#include "com_registration.h"
#include "dyn_boost.h"
#include "dyn_compress.h"
#include "dyn_limit.h"
#include "gain.h"
#include "property_notification_client.h"
#include "reg_notify.h"

// {489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}
inline constexpr CLSID CLSID_FarFieldAPOLFX = {
    0x489e9436, 0x01df, 0x42d4, {0xa6, 0xa2, 0xb4, 0xcf, 0x56, 0xc3, 0xce, 0x2e}};
// VT_UI4, non-zero = on: {5A71B73C-BDFB-4842-A995-59F6026FF6D1},0
inline constexpr PROPERTYKEY PKEY_FFM_EnableLFX = {
    {0x5a71b73c, 0xbdfb, 0x4842, {0xa9, 0x95, 0x59, 0xf6, 0x02, 0x6f, 0xf6, 0xd1}}, 0};
constexpr wchar_t kFarFieldAppId[] = L"{F9AEAB02-D708-4906-A6E8-71A5BF4BE80E}";
// The switch's key and value: 1 off, 2 (or more) on.
constexpr wchar_t kFfmKeyPath[] = L"Software\\Zintor\\ZAP";
constexpr wchar_t kFfmValueName[] = L"FFM";

extern const APO_REG_PROPERTIES kFarFieldRegProperties;
// The AppID and class scripts and the type library.
vxcom::ServerRegistration FarFieldServer();

class CFarFieldAPOLFX : public CBaseAudioProcessingObject,
                        public CVXPropertyNotificationClient,
                        public IAudioSystemEffects,
                        public CRegNotify {
 public:
  CFarFieldAPOLFX();
  ~CFarFieldAPOLFX() override;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();
  static HRESULT Create(REFIID riid, void** ppv);

  // IAudioProcessingObjectRT
  void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                                    UINT32 u32NumOutputConnections,
                                    APO_CONNECTION_PROPERTY** ppOutputConnections) override;
  // IAudioProcessingObject
  STDMETHODIMP Reset() override { return S_OK; }
  STDMETHODIMP Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  STDMETHODIMP IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                      IAudioMediaType** ppSupportedInputFormat) override;
  // IAudioProcessingObjectConfiguration
  STDMETHODIMP LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                              UINT32 u32NumOutputConnections,
                              APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  STDMETHODIMP UnlockForProcess() override;

  // IMMNotificationClient: property changes
  STDMETHODIMP OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

  // The watch of the switch's key.
  BOOL OnChange(HKEY key) override { return OnRegistryChange(key); }
  BOOL OnRegistryChange(HKEY key);

  LONG ReadFFM(DWORD* value);
  LONG WriteFFM(DWORD value);

  HRESULT ProposeFloatStereoFormat(IAudioMediaType* requested, IAudioMediaType** proposed);

  bool IsEnabled() const { return m_fEnableLFX.load() != 0; }

 private:
  // The FX property's value, when the store holds it as VT_UI4.
  HRESULT ReadEnableProperty(bool exchange);

  std::atomic<ULONG> m_fEnableLFX{0};
  IPropertyStore* m_pFxProperties = nullptr;
  IMMDeviceEnumerator* m_pEnumerator = nullptr;
  CDynBoost m_boost;
  CDynCompress m_compress;
  CDynLimit m_limit;
  CGain m_gainBlock;
};

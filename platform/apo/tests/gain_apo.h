// A small APO for the tests of the APO layer and the audio-engine host: it
// multiplies its input by a gain taken from its FX property store and counts
// what the audio engine did with it.
#pragma once

#include <windows.h>

#include <atomic>
#include <span>

#include "base_audio_processing_object.h"
#include "com_object.h"
#include "com_registration.h"
#include "property_notification_client.h"

// {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}
inline constexpr CLSID CLSID_VXGainApo = {0x5b1c7e40, 0x9a3d, 0x4f62, {0x8e, 0x1b, 0x3c, 0x7a, 0x9d, 0x20, 0xe0, 0x01}};
// Identity interface, no methods: {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E002}
inline constexpr IID IID_IVXGainApo = {0x5b1c7e40, 0x9a3d, 0x4f62, {0x8e, 0x1b, 0x3c, 0x7a, 0x9d, 0x20, 0xe0, 0x02}};
// {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E003}
inline constexpr IID IID_IVXGainApoProbe = {
    0x5b1c7e40, 0x9a3d, 0x4f62, {0x8e, 0x1b, 0x3c, 0x7a, 0x9d, 0x20, 0xe0, 0x03}};
// Gain in percent, VT_UI4, 100 when missing: {5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E004},0
inline constexpr PROPERTYKEY PKEY_VXGainApo_Gain = {
    {0x5b1c7e40, 0x9a3d, 0x4f62, {0x8e, 0x1b, 0x3c, 0x7a, 0x9d, 0x20, 0xe0, 0x04}}, 0};
constexpr wchar_t kGainApoAppId[] = L"{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E005}";
constexpr wchar_t kGainApoLibId[] = L"{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E006}";

extern const APO_REG_PROPERTIES kGainApoRegProperties;
// The module's scripts (AppID, class) and its type library.
vxcom::ServerRegistration GainApoServer();

struct IVXGainApo : public IUnknown {};

struct GainApoCounts {
  UINT32 initializeCalls;
  UINT32 validCalls;
  UINT32 silentCalls;
  UINT32 invalidCalls;
  UINT32 frames;  // frames of all calls
  UINT32 notifications;
  UINT32 lockedChannels;
  FLOAT lockedFramesPerSecond;
  UINT32 gainPercent;
  BOOL locked;
  BOOL hasEndpointStore;
};

struct IVXGainApoProbe : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCounts(GainApoCounts* counts) = 0;
};

class CVXGainApo : public CBaseAudioProcessingObject,
                   public CVXPropertyNotificationClient,
                   public IAudioSystemEffects,
                   public IVXGainApo,
                   public IVXGainApoProbe {
 public:
  CVXGainApo() : CBaseAudioProcessingObject(&kGainApoRegProperties) {}
  ~CVXGainApo() override;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();
  static HRESULT Create(REFIID riid, void** ppv);

  STDMETHODIMP Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                                    UINT32 u32NumOutputConnections,
                                    APO_CONNECTION_PROPERTY** ppOutputConnections) override;
  HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                         UINT32 u32NumOutputConnections,
                                         APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;

  STDMETHODIMP OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

  STDMETHODIMP GetCounts(GainApoCounts* counts) override;

 private:
  void ReadGain();

  IPropertyStore* m_fxStore = nullptr;
  bool m_hasEndpointStore = false;
  std::atomic<UINT32> m_gainPercent{100};
  std::atomic<UINT32> m_initializeCalls{0}, m_validCalls{0}, m_silentCalls{0}, m_invalidCalls{0}, m_frames{0},
      m_notifications{0};
  UINT32 m_channels = 0;
};

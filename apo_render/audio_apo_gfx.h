// The render effect: the global effect of the speaker endpoint. It runs the
// noise-filter stage and the equalizer in place, exchanges each buffer with
// the capture effect over the far-end pipe and applies the output gain.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "base_audio_processing_object.h"
#include "com_object.h"
#include "far_end_pipe_client.h"
#include "graphic_eq.h"
#include "render_dumps.h"
#include "render_noise_filter.h"
#include "render_settings.h"
#include "property_notification_client.h"

// {6A4BA225-0208-46ae-BAB0-78B89B0F081E}
constexpr CLSID CLSID_VXAudioAPOGFX = {0x6a4ba225, 0x0208, 0x46ae, {0xba, 0xb0, 0x78, 0xb8, 0x9b, 0x0f, 0x08, 0x1e}};
// {bddd85ab-7fed-46b2-b023-0fc4dbe7226e}
constexpr IID IID_IVXAudioAPOGFX = {0xbddd85ab, 0x7fed, 0x46b2, {0xb0, 0x23, 0x0f, 0xc4, 0xdb, 0xe7, 0x22, 0x6e}};

// The render effect's identity; no methods of its own.
struct IVXAudioAPOGFX : public IUnknown {};
__CRT_UUID_DECL(IVXAudioAPOGFX, 0xbddd85ab, 0x7fed, 0x46b2, 0xb0, 0x23, 0x0f, 0xc4, 0xdb, 0xe7, 0x22, 0x6e)

extern const APO_REG_PROPERTIES kRenderApoRegProperties;

// Output gain x 100 in the FX store; values outside this range mean unity.
constexpr uint32_t kMinGainPercent = 3;
constexpr uint32_t kMaxGainPercent = 4000;

class CVXAudioAPOGFX : public CBaseAudioProcessingObject,
                       public CVXPropertyNotificationClient,
                       public IAudioSystemEffects,
                       public IVXAudioAPOGFX {
 public:
  CVXAudioAPOGFX();
  ~CVXAudioAPOGFX() override;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();
  static HRESULT Create(REFIID riid, void** ppv);

  // IAudioProcessingObject
  STDMETHODIMP Reset() override { return S_OK; }
  STDMETHODIMP Initialize(UINT32 cbDataSize, BYTE* pbyData) override;

  // IAudioProcessingObjectRT
  void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections, APO_CONNECTION_PROPERTY** ppInputConnections,
                                    UINT32 u32NumOutputConnections,
                                    APO_CONNECTION_PROPERTY** ppOutputConnections) override;

  HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                         UINT32 u32NumOutputConnections,
                                         APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;

  // IMMNotificationClient: property changes
  STDMETHODIMP OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

  // `frames` mono samples into channels 0 and 1 of each frame, the other
  // channels silenced; returns the samples written.
  static int ExpandMono(const float* mono, int frames, float* out, int channels);
  static void VX_STDCALL OnSettingsChanged(int changeCode, int value, void* user);

  // What the configuration and notification paths left in force.
  int32_t Channels() const { return channels; }
  int32_t SampleRate() const { return sampleRate; }
  uint32_t CaptureFeatures() const { return captureFeatures; }
  int32_t EffectsEnabled() const { return effectsEnabled.load(); }
  int32_t NoiseFilterOn() const { return noiseFilterOn.load(); }
  int32_t EqOn() const { return eqOn.load(); }
  uint32_t FxFeatures() const { return fxFeatures; }
  float OutputGain() const { return outputGain; }
  const CVXRenderNoiseFilter& NoiseFilter() const { return noiseFilter; }
  const CVXGraphicEQ& Eq() const { return eq; }
  bool FarEndOpen() const { return farEndPipe.IsOpen(); }

 private:
  void ReadFxProperties();
  bool ReadFxDword(const PROPERTYKEY& key, uint32_t* value);
  void SyncRecordFeatures();
  void ExchangeFarEnd(float* buffer, UINT32* frames);
  bool SizeExchangeBuffer(UINT32 frames);

  int32_t channels = 0;
  int32_t sampleRate = 0;
  uint32_t captureFeatures = 0;
  CVXFarEndPipeClient farEndPipe;
  std::atomic<int32_t> effectsEnabled{1};
  std::atomic<int32_t> noiseFilterOn{0};
  uint32_t fxFeatures = 0;
  float outputGain = 1.0f;
  float* exchangeBuffer = nullptr;
  int32_t exchangeBufferBytes = 0;
  CVXRenderDumps dumps;
  std::atomic<int32_t> eqOn{0};
  std::atomic<int32_t> eqGainsChanged{0};
  CVXGraphicEQ eq;
  std::atomic<float> eqGains[kEqBandCount] = {};
  CVXRenderNoiseFilter noiseFilter;
  CVXRenderSettings settings;
  IPropertyStore* fxStore = nullptr;
  IMMDeviceEnumerator* deviceEnumerator = nullptr;
};

// The capture effect: the COM class the audio engine loads on a microphone
// endpoint. It binds one voice engine to the endpoint: the endpoint's FX
// properties reconciled with the stored capture settings, later settings
// changes and the endpoint's switch for system effects, the stream format,
// the far-end pipe that brings the echo reference, and per-buffer
// processing with its CPU report.
#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "base_audio_processing_object.h"
#include "capture_apo_interfaces.h"
#include "capture_dumps.h"
#include "capture_settings.h"
#include "com_object.h"
#include "cpu_meter.h"
#include "far_end_pipe_server.h"
#include "voice_engine.h"
#include "property_notification_client.h"

class CVXEndpointNotifier;

// CpuReportFlags (PKEY_VXCapture_CpuReport).
struct CpuReportFlags {
  enum : uint32_t { OnlyOnChange = 0x1, Count = 0x2, SpeedAndMode = 0x4 };
};

class CVXAudioAPOLFX : public CBaseAudioProcessingObject,
                       public CVXPropertyNotificationClient,
                       public IAudioSystemEffects,
                       public IVXAudioAPOVersion,
                       public IVXAudioAPOLFX {
 public:
  static constexpr UINT32 kVersion = 2;
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 192000;
  static constexpr int kMaxChannels = 4;
  static constexpr int32_t kEvaluationMs = 500;

  CVXAudioAPOLFX();
  // Measures with the given clock: no machine produces a chosen load.
  explicit CVXAudioAPOLFX(const CVXCpuMeterClock& clock);
  ~CVXAudioAPOLFX() override;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();
  static HRESULT Create(REFIID riid, void** ppv);

  // IAudioProcessingObject
  STDMETHODIMP Reset() override;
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

  // IVXAudioAPOVersion
  STDMETHODIMP GetVersion(UINT32* pVersion) override;

  static void VX_STDCALL OnSettingsChanged(int changeCode, int value, void* user);
  // False when the pipe or the thread cannot be made: echo cancellation is
  // then switched off. True also when no processed format is locked yet.
  bool StartFarEndThread();
  void LoadEchoDelays(int* left, int* right);
  void ReportCpuUsage(BOOL changed);

  // For diagnostics and tests: what is in force now.
  struct State {
    int32_t stillvox, arrix2, arrix3, wavecalm, beamDirection, micSpacing, slowMode, effectsEnabled, formatSupported;
    uint32_t fxFeatures, cpuReportFlags;
    int32_t stillvoxLevel;
    float cpuThreshold, micGain, cpuUsage;
    int32_t channels, sampleRate;
    bool farEndRunning;
  };
  State GetState() const;
  const CVXFarEndPipeServer& FarEnd() const { return farEnd; }
  CVXVoiceEngine& Engine() { return engine; }

 private:
  void ReadFxProperties();
  void Reconcile();
  void TakeSwitchesFromRecord(const CaptureSettingsRecord& rec);
  void TakeSwitchesFromFx();
  HRESULT RegisterEndpointNotification();
  void SetUpEngine();
  void SetEngineFeature(EngineFeature id, int32_t value);
  bool ListenOnly();
  void EvaluateCpuUsage();

  // Members in the order the design gives them.
  std::atomic<int32_t> slowMode{0};
  CVXCpuMeter cpuMeter;
  uint32_t fxFeatures = 0;
  uint32_t cpuReportFlags = 0;
  int32_t stillvoxLevel = 0;
  std::atomic<float> cpuUsage{0.0f};
  float cpuThreshold = 0.3f;
  float micGain = 1.0f;
  CVXCaptureDumps dumps;
  std::atomic<int32_t> beamDirection{0};
  int32_t micSpacing = 80;
  std::atomic<int32_t> effectsEnabled{1};
  std::atomic<int32_t> arrix2{0};
  std::atomic<int32_t> arrix3{0};
  std::atomic<int32_t> stillvox{0};
  CVXCaptureSettings settings;
  CVXVoiceEngine engine;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  // Kept apart from effectsEnabled: a format the engine cannot take is
  // copied through, and the next supported lock processes again. Nothing
  // is processed before the first lock.
  std::atomic<int32_t> formatSupported{0};
  std::atomic<int32_t> wavecalm{0};
  IPropertyStore* fxStore = nullptr;
  IPropertyStore* endpointStore = nullptr;
  IMMDeviceEnumerator* deviceEnumerator = nullptr;
  CVXEndpointNotifier* notifier = nullptr;
  bool callbackRegistered = false;
  // Holds the far-end thread; stopped before anything it touches goes.
  CVXFarEndPipeServer farEnd;
};

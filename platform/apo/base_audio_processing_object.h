// The base of every APO class: keeps the registration properties, negotiates
// and validates formats, locks and unlocks for processing, and caches the
// locked input format. A derived class adds APOProcess, its own interfaces
// and, where it needs one, a ValidateAndCacheConnectionInfo override, and is
// instantiated as CVXComObject<Derived>.
#pragma once

#include <windows.h>

#include <atomic>

#include "apo_interfaces.h"

class CBaseAudioProcessingObject : public IAudioProcessingObjectRT,
                                   public IAudioProcessingObject,
                                   public IAudioProcessingObjectConfiguration {
 public:
  // `pRegProperties` must outlive the object (module-level data).
  explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties);
  virtual ~CBaseAudioProcessingObject();

  CBaseAudioProcessingObject(const CBaseAudioProcessingObject&) = delete;
  CBaseAudioProcessingObject& operator=(const CBaseAudioProcessingObject&) = delete;

  // Called by LockForProcess under the critical section, after the checks and
  // after the input format is cached; a failure leaves the object unlocked.
  virtual HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections,
                                                 APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                 UINT32 u32NumOutputConnections,
                                                 APO_CONNECTION_DESCRIPTOR** ppOutputConnections);
  // Float32 samples (32-bit container, 32 valid bits), 1 to 4096 channels,
  // 10 to 384000 frames per second.
  virtual HRESULT ValidateDefaultAPOFormat(const UNCOMPRESSEDAUDIOFORMAT& audioFormat, bool bIsInput);

  // IAudioProcessingObjectRT (APOProcess is the derived class's)
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) override;
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) override;

  // IAudioProcessingObject
  STDMETHODIMP Reset() override;
  STDMETHODIMP GetLatency(HNSTIME* pTime) override;
  // A copy the caller frees with CoTaskMemFree.
  STDMETHODIMP GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
  // APOERR_APO_LOCKED while locked. A derived Initialize calls it after its
  // own argument checks and before it changes anything.
  STDMETHODIMP Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
  // S_OK: the requested format is taken as it is. S_FALSE: the proposal in
  // the out pointer is float32 with what the flags tie to the opposite side.
  STDMETHODIMP IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                                      IAudioMediaType** ppSupportedInputFormat) override;
  STDMETHODIMP IsOutputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
                                       IAudioMediaType** ppSupportedOutputFormat) override;
  STDMETHODIMP GetInputChannelCount(UINT32* pu32ChannelCount) override;

  // IAudioProcessingObjectConfiguration
  STDMETHODIMP LockForProcess(UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                              UINT32 u32NumOutputConnections,
                              APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
  STDMETHODIMP UnlockForProcess() override;

  bool IsLocked() const { return m_bIsLocked; }

 protected:
  const APO_REG_PROPERTIES* const m_pRegProperties;
  // Recursive: a derived class may enter it again inside the validation.
  CRITICAL_SECTION m_CritSec;
  // The locked input format.
  UINT32 m_u32SamplesPerFrame = 0;
  UINT32 m_u32BytesPerSampleContainer = 0;
  FLOAT m_fFramesPerSecond = 0;

 private:
  HRESULT IsFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested, bool isInput,
                            IAudioMediaType** ppSupported);
  HRESULT CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections, UINT32 min, UINT32 max,
                           bool isInput, UNCOMPRESSEDAUDIOFORMAT* first);

  std::atomic<bool> m_bIsLocked{false};
};

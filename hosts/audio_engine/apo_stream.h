// One APO as the audio engine drives it on one endpoint: its FX and endpoint
// property stores, Initialize with a real APOInitSystemEffects, the format
// negotiation, locking with the connection buffers the engine owns, one
// APOProcess call per period, and the property notifications the engine
// forwards when an FX property changes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "apo_interfaces.h"
#include "com_object.h"
#include "memory_property_store.h"

class CVXApoStream {
 public:
  // Takes its own reference on `apo`. `deviceId` is the endpoint id the
  // property notifications name.
  CVXApoStream(IAudioProcessingObject* apo, std::wstring deviceId);
  ~CVXApoStream();  // unlocks a locked APO, then releases everything
  CVXApoStream(const CVXApoStream&) = delete;
  CVXApoStream& operator=(const CVXApoStream&) = delete;

  CVXMemoryPropertyStore& FxStore() { return *m_fxStore; }
  CVXMemoryPropertyStore& EndpointStore() { return *m_endpointStore; }
  IAudioProcessingObject* Apo() { return m_apo; }

  // APOInitSystemEffects with the APO's class id (from its registration
  // properties) and both stores.
  HRESULT Initialize();

  // IsInputFormatSupported without an opposite format, then
  // IsOutputFormatSupported against the agreed input; a proposal (S_FALSE) is
  // taken. Fails when the APO refuses either side.
  HRESULT Negotiate(const WAVEFORMATEX& requested, UNCOMPRESSEDAUDIOFORMAT* input, UNCOMPRESSEDAUDIOFORMAT* output);

  // LockForProcess with one input and one output connection of up to
  // `maxFrames` frames. An APO registered as in-place gets one buffer for both
  // unless `separateBuffers`.
  HRESULT Lock(const UNCOMPRESSEDAUDIOFORMAT& input, const UNCOMPRESSEDAUDIOFORMAT& output, UINT32 maxFrames,
               bool separateBuffers = false);
  HRESULT Unlock();
  bool IsLocked() const { return m_locked; }

  // The input connection's buffer: the period's samples go here before Process.
  float* InputBuffer() { return m_input->data(); }
  UINT32 InputChannels() const { return m_inputChannels; }
  UINT32 OutputChannels() const { return m_outputChannels; }
  UINT32 MaxFrames() const { return m_maxFrames; }
  bool SharesBuffers() const { return m_input == m_output; }

  // One APOProcess call on what InputBuffer holds. The output connection
  // starts each call as BUFFER_INVALID with 0 frames, so a call that leaves
  // it alone shows.
  void Process(UINT32 frames, APO_BUFFER_FLAGS flags);
  const float* OutputBuffer() const { return m_output->data(); }
  UINT32 OutputFrames() const { return m_outputProperty.u32ValidFrameCount; }
  APO_BUFFER_FLAGS OutputFlags() const { return m_outputProperty.u32BufferFlags; }

  // Stores an FX property and tells the APO, as the engine does for a change
  // of its endpoint's FX store.
  HRESULT SetFxUInt32(const PROPERTYKEY& key, UINT32 value);
  HRESULT NotifyPropertyChanged(const PROPERTYKEY& key);

 private:
  IAudioProcessingObject* m_apo;
  IAudioProcessingObjectRT* m_rt = nullptr;
  IAudioProcessingObjectConfiguration* m_config = nullptr;
  std::wstring m_deviceId;
  CVXComObject<CVXMemoryPropertyStore>* m_fxStore;
  CVXComObject<CVXMemoryPropertyStore>* m_endpointStore;
  IAudioMediaType* m_inputFormat = nullptr;
  IAudioMediaType* m_outputFormat = nullptr;
  std::vector<float> m_inputSamples, m_outputSamples;
  std::vector<float>* m_input = &m_inputSamples;
  std::vector<float>* m_output = &m_outputSamples;
  UINT32 m_inputChannels = 0, m_outputChannels = 0, m_maxFrames = 0;
  APO_CONNECTION_PROPERTY m_inputProperty = {};
  APO_CONNECTION_PROPERTY m_outputProperty = {};
  bool m_locked = false;
};

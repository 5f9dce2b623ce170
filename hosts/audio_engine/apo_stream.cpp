/*
 * Drives one APO through the calls the audio engine makes. The constructor takes a reference and
 * queries the RT and configuration interfaces. Initialize hands over both memory property stores,
 * Negotiate settles the input format first and then the output format, and Lock builds the media
 * types and float buffers before calling LockForProcess. Process then runs once per period on
 * connection properties that Lock prepared, and Unlock or the destructor ends the lock.
 */
#include "apo_stream.h"

#include "audio_media_type.h"

namespace {

template <class T>
void ReleaseAndClear(T** p) {
  // Null is tolerated and the pointer is cleared, so a second call on the same member does not
  // release twice.
  if (*p) (*p)->Release();
  *p = nullptr;
}

// Takes the format the APO answered with: the request itself or its proposal.
HRESULT Agreed(HRESULT hr, IAudioMediaType* supported, UNCOMPRESSEDAUDIOFORMAT* out) {
  if (FAILED(hr)) return hr;
  // A success that hands back no format cannot be read, so it is turned into an error.
  if (!supported) return E_UNEXPECTED;
  hr = supported->GetUncompressedAudioFormat(out);
  // Once a format came back, it is released here whether or not reading it worked.
  supported->Release();
  return hr;
}

}  // namespace

CVXApoStream::CVXApoStream(IAudioProcessingObject* apo, std::wstring deviceId)
    : m_apo(apo),
      m_deviceId(std::move(deviceId)),
      m_fxStore(vxcom::CreateObject<CVXMemoryPropertyStore>()),
      m_endpointStore(vxcom::CreateObject<CVXMemoryPropertyStore>()) {
  m_apo->AddRef();
  // Neither query is checked: m_rt and m_config stay null when the APO lacks that interface, and
  // Lock and Unlock then return E_NOINTERFACE.
  m_apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&m_rt));
  m_apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&m_config));
}

CVXApoStream::~CVXApoStream() {
  // Unlocking has to come before the releases below because it goes through m_config.
  if (m_locked) Unlock();
  ReleaseAndClear(&m_inputFormat);
  ReleaseAndClear(&m_outputFormat);
  ReleaseAndClear(&m_config);
  ReleaseAndClear(&m_rt);
  ReleaseAndClear(&m_apo);
  m_fxStore->Release();
  m_endpointStore->Release();
}

HRESULT CVXApoStream::Initialize() {
  APO_REG_PROPERTIES* props = nullptr;
  HRESULT hr = m_apo->GetRegistrationProperties(&props);
  if (FAILED(hr)) return hr;
  APOInitSystemEffects init = {};
  // cbSize covers the whole APOInitSystemEffects, the same size handed to Initialize.
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = props->clsid;
  init.pAPOEndpointProperties = m_endpointStore;
  init.pAPOSystemEffectsProperties = m_fxStore;
  // Only the clsid is needed from the registration block, so the block is freed before Initialize.
  CoTaskMemFree(props);
  return m_apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

HRESULT CVXApoStream::Negotiate(const WAVEFORMATEX& requested, UNCOMPRESSEDAUDIOFORMAT* input,
                                UNCOMPRESSEDAUDIOFORMAT* output) {
  IAudioMediaType* request = nullptr;
  // The length includes any extension bytes named by cbSize; for the plain PCM request from main,
  // cbSize is 0 and the length is 18 bytes.
  HRESULT hr = CreateAudioMediaType(&requested, sizeof(WAVEFORMATEX) + requested.cbSize, &request);
  if (FAILED(hr)) return hr;
  IAudioMediaType* supported = nullptr;
  // No opposite format is given, so the input is judged on its own.
  hr = m_apo->IsInputFormatSupported(nullptr, request, &supported);
  // S_FALSE means the APO proposed another format; Agreed reads whichever format came back.
  hr = Agreed(hr, supported, input);
  IAudioMediaType* agreedInput = nullptr;
  // The output is checked against the input the APO accepted, not against the original request.
  if (SUCCEEDED(hr)) hr = CreateAudioMediaTypeFromUncompressedAudioFormat(input, &agreedInput);
  if (SUCCEEDED(hr)) {
    // The earlier pointer was already released by Agreed, so it is cleared before it is reused as
    // an out parameter.
    supported = nullptr;
    hr = m_apo->IsOutputFormatSupported(agreedInput, request, &supported);
    hr = Agreed(hr, supported, output);
  }
  ReleaseAndClear(&agreedInput);
  request->Release();
  return hr;
}

HRESULT CVXApoStream::Lock(const UNCOMPRESSEDAUDIOFORMAT& input, const UNCOMPRESSEDAUDIOFORMAT& output,
                           UINT32 maxFrames, bool separateBuffers) {
  if (!m_config) return E_NOINTERFACE;
  // Lock may be called again; media types left from an earlier Lock are released first.
  ReleaseAndClear(&m_inputFormat);
  ReleaseAndClear(&m_outputFormat);
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&input, &m_inputFormat);
  if (SUCCEEDED(hr)) hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&output, &m_outputFormat);
  if (FAILED(hr)) return hr;

  APO_REG_PROPERTIES* props = nullptr;
  hr = m_apo->GetRegistrationProperties(&props);
  if (FAILED(hr)) return hr;
  // In place only when the APO declares it, the caller did not ask for separate buffers, and the
  // channel counts match; mono in with stereo out always gets two buffers.
  bool inPlace = (props->Flags & APO_FLAG_INPLACE) && !separateBuffers &&
                 input.dwSamplesPerFrame == output.dwSamplesPerFrame;
  CoTaskMemFree(props);

  m_inputChannels = input.dwSamplesPerFrame;
  m_outputChannels = output.dwSamplesPerFrame;
  m_maxFrames = maxFrames;
  // Frames times channels, widened to size_t before multiplying; 480 frames of stereo make 960
  // floats.
  m_inputSamples.assign(size_t{maxFrames} * m_inputChannels, 0.0f);
  m_outputSamples.assign(size_t{maxFrames} * m_outputChannels, 0.0f);
  m_input = &m_inputSamples;
  // In place, the output is the input vector itself, so OutputBuffer reads back the very samples
  // the APO overwrote.
  m_output = inPlace ? &m_inputSamples : &m_outputSamples;

  // The APO is given these vectors' addresses, and only a later Lock reallocates them.
  APO_CONNECTION_DESCRIPTOR in = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(m_input->data()),
                                  maxFrames, m_inputFormat, 0};
  APO_CONNECTION_DESCRIPTOR out = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(m_output->data()),
                                   maxFrames, m_outputFormat, 0};
  APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
  APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
  hr = m_config->LockForProcess(1, ins, 1, outs);
  // The destructor relies on this flag to know whether UnlockForProcess is still owed.
  m_locked = SUCCEEDED(hr);
  // Process fills in the frame count and flags on each call; only the buffer addresses are fixed
  // here.
  m_inputProperty = {reinterpret_cast<UINT_PTR>(m_input->data()), 0, BUFFER_INVALID, 0};
  m_outputProperty = {reinterpret_cast<UINT_PTR>(m_output->data()), 0, BUFFER_INVALID, 0};
  return hr;
}

HRESULT CVXApoStream::Unlock() {
  if (!m_config) return E_NOINTERFACE;
  HRESULT hr = m_config->UnlockForProcess();
  // On failure the stream stays marked locked, so the destructor tries again.
  if (SUCCEEDED(hr)) m_locked = false;
  return hr;
}

void CVXApoStream::Process(UINT32 frames, APO_BUFFER_FLAGS flags) {
  m_inputProperty.u32ValidFrameCount = frames;
  m_inputProperty.u32BufferFlags = flags;
  m_outputProperty.u32ValidFrameCount = 0;
  m_outputProperty.u32BufferFlags = BUFFER_INVALID;
  APO_CONNECTION_PROPERTY* ins[] = {&m_inputProperty};
  APO_CONNECTION_PROPERTY* outs[] = {&m_outputProperty};
  m_rt->APOProcess(1, ins, 1, outs);
}

HRESULT CVXApoStream::SetFxUInt32(const PROPERTYKEY& key, UINT32 value) {
  HRESULT hr = m_fxStore->SetUInt32(key, value);
  // The APO is told only after the store accepted the value.
  return FAILED(hr) ? hr : NotifyPropertyChanged(key);
}

HRESULT CVXApoStream::NotifyPropertyChanged(const PROPERTYKEY& key) {
  IMMNotificationClient* client = nullptr;
  // Only an APO that exposes IMMNotificationClient can hear of the change; otherwise the query's
  // failure is returned.
  HRESULT hr = m_apo->QueryInterface(__uuidof(IMMNotificationClient), reinterpret_cast<void**>(&client));
  if (FAILED(hr)) return hr;
  hr = client->OnPropertyValueChanged(m_deviceId.c_str(), key);
  client->Release();
  return hr;
}

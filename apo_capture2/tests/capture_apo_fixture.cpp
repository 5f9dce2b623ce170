/*
 * Builds the capture effect with two in-memory property stores, one passed as its FX properties
 * and one as its endpoint properties, and drives it as the audio engine does. The order is
 * Initialize, then Lock at one float format on a single input and output connection, then Process
 * or ProcessInto per buffer, then Unlock before any new Lock.
 */
#include "capture_apo_fixture.h"

CaptureApoRig::CaptureApoRig(const CVXCpuMeterClock* clock)
    : apo(clock != nullptr ? vxcom::CreateObject<CVXAudioAPOLFX>(*clock) : vxcom::CreateObject<CVXAudioAPOLFX>()),
      fx(vxcom::CreateObject<CVXMemoryPropertyStore>()),
      endpoint(vxcom::CreateObject<CVXMemoryPropertyStore>()) {}

// The effect is released before the two stores it was initialised with.
CaptureApoRig::~CaptureApoRig() {
  Release();
  fx->Release();
  endpoint->Release();
}

HRESULT CaptureApoRig::Initialize() {
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof init;
  init.APOInit.clsid = CLSID_VXAudioAPOLFX;
  init.pAPOEndpointProperties = endpoint;
  init.pAPOSystemEffectsProperties = fx;
  return apo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
}

HRESULT CaptureApoRig::Lock(UINT32 channels, float rate) {
  IAudioMediaType* type = nullptr;
  const UNCOMPRESSEDAUDIOFORMAT format = FloatFormat(channels, rate);
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &type);
  if (FAILED(hr)) return hr;
  // The output shares the input's format, and each side allows up to 4800 frames, which is ten
  // 480-frame buffers.
  APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, 4800, type, 0};
  APO_CONNECTION_DESCRIPTOR out = in;
  APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
  APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
  hr = apo->LockForProcess(1, ins, 1, outs);
  type->Release();
  return hr;
}

HRESULT CaptureApoRig::Unlock() { return apo->UnlockForProcess(); }

UINT32 CaptureApoRig::Process(std::vector<float>& samples, UINT32 channels, UINT32 flags) {
  return ProcessInto(samples, samples, channels, flags);
}

UINT32 CaptureApoRig::ProcessInto(std::vector<float>& in, std::vector<float>& out, UINT32 channels, UINT32 flags,
                                  UINT32* outFlags) {
  // The frame count is the sample count divided by the channel count, so 960 stereo samples give
  // 480 frames.
  APO_CONNECTION_PROPERTY input{reinterpret_cast<UINT_PTR>(in.data()), static_cast<UINT32>(in.size() / channels),
                                static_cast<APO_BUFFER_FLAGS>(flags), 0};
  // The output starts invalid with no frames, so it reads as nothing unless APOProcess sets it.
  APO_CONNECTION_PROPERTY output{reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, 0};
  APO_CONNECTION_PROPERTY* ins[] = {&input};
  APO_CONNECTION_PROPERTY* outs[] = {&output};
  apo->APOProcess(1, ins, 1, outs);
  if (outFlags != nullptr) *outFlags = output.u32BufferFlags;
  return output.u32ValidFrameCount;
}

void CaptureApoRig::Release() {
  // Clearing the pointer turns a second call into a no-op, as when the destructor runs after an
  // explicit Release.
  if (apo != nullptr) apo->Release();
  apo = nullptr;
}

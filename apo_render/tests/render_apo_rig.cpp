/*
 * Drives one render effect and its in-memory FX property store as the audio engine does. The
 * constructor creates both objects. Initialize hands the store to the effect, Lock builds a float
 * media type and locks the effect, and Process and ProcessInto pass one buffer through APOProcess.
 * The destructor unlocks a locked effect before releasing it.
 */
#include "render_apo_rig.h"

#include "audio_media_type.h"

RenderApoRig::RenderApoRig()
    : apo(vxcom::CreateObject<CVXAudioAPOGFX>()), fx(vxcom::CreateObject<CVXMemoryPropertyStore>()) {}

RenderApoRig::~RenderApoRig() {
  if (apo != nullptr) {
    if (apo->IsLocked()) {
      apo->UnlockForProcess();
    }
    apo->Release();
  }
  if (fx != nullptr) {
    fx->Release();
  }
}

HRESULT RenderApoRig::Initialize() {
  APOInitSystemEffects init = {};
  init.APOInit.cbSize = sizeof init;
  init.APOInit.clsid = CLSID_VXAudioAPOGFX;
  init.pAPOSystemEffectsProperties = fx;
  return apo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
}

HRESULT RenderApoRig::Lock(int channels, int rate, UINT32 maxFrames) {
  const UNCOMPRESSEDAUDIOFORMAT format = FloatFormat(static_cast<DWORD>(channels), static_cast<float>(rate));
  IAudioMediaType* type = nullptr;
  HRESULT hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &type);
  if (FAILED(hr)) {
    return hr;
  }
  APO_CONNECTION_DESCRIPTOR in = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, maxFrames, type, 0};
  APO_CONNECTION_DESCRIPTOR out = in;
  APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
  APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
  // Unlocking first lets Lock be called again with another format on the same effect.
  if (apo->IsLocked()) {
    apo->UnlockForProcess();
  }
  hr = apo->LockForProcess(1, ins, 1, outs);
  // The media type is released whether or not LockForProcess succeeded.
  type->Release();
  return hr;
}

UINT32 RenderApoRig::ProcessInto(std::vector<float>& in, std::vector<float>& out, UINT32 frames, UINT32 flags) {
  APO_CONNECTION_PROPERTY input = {reinterpret_cast<UINT_PTR>(in.data()), frames, static_cast<APO_BUFFER_FLAGS>(flags),
                                   0};
  // The output starts at zero frames, flagged invalid, so the count returned is only what the
  // effect itself reports.
  lastOutput = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, 0};
  APO_CONNECTION_PROPERTY* ins[] = {&input};
  APO_CONNECTION_PROPERTY* outs[] = {&lastOutput};
  apo->APOProcess(1, ins, 1, outs);
  return lastOutput.u32ValidFrameCount;
}

UINT32 RenderApoRig::Process(std::vector<float>& buffer, UINT32 frames, UINT32 flags) {
  return ProcessInto(buffer, buffer, frames, flags);
}

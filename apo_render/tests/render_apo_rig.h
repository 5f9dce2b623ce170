// One render effect object driven as the audio engine drives it, for the
// tests: its FX store, Initialize, LockForProcess with float formats and one
// buffer at a time through APOProcess.
#pragma once

#include <windows.h>

#include <vector>

#include "audio_apo_gfx.h"
#include "com_object.h"
#include "memory_property_store.h"

class RenderApoRig {
 public:
  RenderApoRig();
  ~RenderApoRig();
  RenderApoRig(const RenderApoRig&) = delete;
  RenderApoRig& operator=(const RenderApoRig&) = delete;

  HRESULT Initialize();
  HRESULT Lock(int channels, int rate, UINT32 maxFrames = 4096);
  // One buffer in place; returns the frames the output connection reports.
  UINT32 Process(std::vector<float>& buffer, UINT32 frames, UINT32 flags = BUFFER_VALID);
  // Input and output in separate buffers.
  UINT32 ProcessInto(std::vector<float>& in, std::vector<float>& out, UINT32 frames, UINT32 flags = BUFFER_VALID);

  CVXComObject<CVXAudioAPOGFX>* apo = nullptr;
  CVXComObject<CVXMemoryPropertyStore>* fx = nullptr;
  APO_CONNECTION_PROPERTY lastOutput = {};
};

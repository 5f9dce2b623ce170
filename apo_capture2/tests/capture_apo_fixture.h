// A capture effect created as the audio engine creates it, with in-memory
// FX and endpoint stores, locked at a chosen format, and buffers to run.
#pragma once

#include <windows.h>

#include <vector>

#include "audio_media_type.h"
#include "capture_apo.h"
#include "memory_property_store.h"

// {b3f8fa53-0004-438e-9003-51a46e139bfc},2
constexpr PROPERTYKEY kTestEndpointInstanceId = {
    {0xb3f8fa53, 0x0004, 0x438e, {0x90, 0x03, 0x51, 0xa4, 0x6e, 0x13, 0x9b, 0xfc}}, 2};
constexpr PROPERTYKEY kTestDisableSysFx = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

class CaptureApoRig {
 public:
  // The effect measuring with `clock` when given, else the platform's.
  explicit CaptureApoRig(const CVXCpuMeterClock* clock = nullptr);
  ~CaptureApoRig();
  CaptureApoRig(const CaptureApoRig&) = delete;
  CaptureApoRig& operator=(const CaptureApoRig&) = delete;

  HRESULT Initialize();
  HRESULT Lock(UINT32 channels, float rate);
  HRESULT Unlock();
  // One buffer through APOProcess in place; returns the output's frames.
  UINT32 Process(std::vector<float>& samples, UINT32 channels, UINT32 flags = BUFFER_VALID);
  // The same with a separate output buffer.
  UINT32 ProcessInto(std::vector<float>& in, std::vector<float>& out, UINT32 channels, UINT32 flags = BUFFER_VALID,
                     UINT32* outFlags = nullptr);
  // Drops the effect (its last reference).
  void Release();

  CVXComObject<CVXAudioAPOLFX>* apo = nullptr;
  CVXComObject<CVXMemoryPropertyStore>* fx = nullptr;
  CVXComObject<CVXMemoryPropertyStore>* endpoint = nullptr;
};

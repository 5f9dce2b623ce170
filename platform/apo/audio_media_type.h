// The audio engine's format object: one wave format, read back whole or as
// the uncompressed description the APOs negotiate with.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "apo_interfaces.h"
#include "com_object.h"

class CVXAudioMediaType : public IAudioMediaType {
 public:
  // `format` holds a WAVEFORMATEX and its cbSize extra bytes.
  explicit CVXAudioMediaType(std::vector<BYTE> format) : m_format(std::move(format)) {}
  virtual ~CVXAudioMediaType() = default;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();

  STDMETHODIMP IsCompressedFormat(BOOL* pfCompressed) override;
  STDMETHODIMP IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) override;

 private:
  std::vector<BYTE> m_format;
};

// A media type holding a copy of the format (WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE) of cbAudioFormatSize bytes.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, UINT32 cbAudioFormatSize,
                             IAudioMediaType** ppIAudioMediaType);
// A media type of WAVEFORMATEXTENSIBLE built from an uncompressed description.
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat,
                                                        IAudioMediaType** ppIAudioMediaType);

// Interleaved 32-bit float at `framesPerSecond` with `channels` channels.
UNCOMPRESSEDAUDIOFORMAT FloatFormat(DWORD channels, float framesPerSecond);
// The same, as the extensible wave format the audio engine stores.
WAVEFORMATEXTENSIBLE FloatWaveFormat(WORD channels, DWORD framesPerSecond);

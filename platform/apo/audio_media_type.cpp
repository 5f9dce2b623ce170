/*
 * Holds one wave format as a byte copy, sized as WAVEFORMATEX plus its cbSize extra bytes, behind
 * the IAudioMediaType interface. Every query derives its answer from those bytes: the subtype is
 * taken from the format tag, or from SubFormat for extensible formats. The factory functions check
 * a caller's buffer before copying it, or build an extensible format from an uncompressed
 * description. The float helpers produce the 32-bit float layout that the base APO proposes.
 */
#include "audio_media_type.h"

#include <cstring>

namespace {

// The subtype of a format, or GUID_NULL when it has none we know.
GUID Subtype(const WAVEFORMATEX* format, size_t bytes) {
  // An extensible tag is trusted only when the stored bytes cover the whole WAVEFORMATEXTENSIBLE;
  // otherwise the format has no known subtype.
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (bytes < sizeof(WAVEFORMATEXTENSIBLE)) return GUID_NULL;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
  }
  if (format->wFormatTag == WAVE_FORMAT_PCM) return kSubtypePcm;
  if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return kSubtypeIeeeFloat;
  return GUID_NULL;
}

bool Uncompressed(const GUID& subtype) {
  return IsEqualGUID(subtype, kSubtypePcm) || IsEqualGUID(subtype, kSubtypeIeeeFloat);
}

// Counts other than 1 and 2 get 0, meaning no speaker positions are assigned.
DWORD DefaultChannelMask(DWORD channels) {
  switch (channels) {
    case 1: return SPEAKER_FRONT_CENTER;
    case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    default: return 0;
  }
}

}  // namespace

std::span<const vxcom::InterfaceEntry> CVXAudioMediaType::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CVXAudioMediaType, IAudioMediaType)};
  return table;
}

// Any format whose subtype is neither PCM nor float counts as compressed, including unknown tags.
STDMETHODIMP CVXAudioMediaType::IsCompressedFormat(BOOL* pfCompressed) {
  if (!pfCompressed) return E_POINTER;
  *pfCompressed = !Uncompressed(Subtype(GetAudioFormat(), m_format.size()));
  return S_OK;
}

// The other format's length comes from its own cbSize, and equality needs identical bytes. So the
// same stereo float stream stored once as WAVEFORMATEX and once as WAVEFORMATEXTENSIBLE gets only
// FORMAT_TYPES.
STDMETHODIMP CVXAudioMediaType::IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) {
  if (!pIAudioType || !pdwFlags) return E_POINTER;
  *pdwFlags = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;  // both are audio
  const WAVEFORMATEX* other = pIAudioType->GetAudioFormat();
  size_t bytes = sizeof(WAVEFORMATEX) + other->cbSize;
  if (bytes == m_format.size() && std::memcmp(other, m_format.data(), bytes) == 0) {
    *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  }
  return S_OK;
}

// The pointer points into m_format: it is valid only while this object lives and is never null for
// objects made by CreateAudioMediaType.
const WAVEFORMATEX* STDMETHODCALLTYPE CVXAudioMediaType::GetAudioFormat() {
  return reinterpret_cast<const WAVEFORMATEX*>(m_format.data());
}

// Example: 16-bit PCM stereo at 48000 becomes 2 samples per frame, a 2-byte container, 16 valid
// bits, 48000.0 frames per second and mask FRONT_LEFT|FRONT_RIGHT. An extensible format then
// replaces the valid bits and the mask with its own.
STDMETHODIMP CVXAudioMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) {
  if (!pUncompressedAudioFormat) return E_POINTER;
  const WAVEFORMATEX* format = GetAudioFormat();
  GUID subtype = Subtype(format, m_format.size());
  if (!Uncompressed(subtype)) return APOERR_FORMAT_NOT_SUPPORTED;
  UNCOMPRESSEDAUDIOFORMAT& out = *pUncompressedAudioFormat;
  out.guidFormatType = subtype;
  out.dwSamplesPerFrame = format->nChannels;
  out.dwBytesPerSampleContainer = format->wBitsPerSample / 8;
  out.dwValidBitsPerSample = format->wBitsPerSample;
  out.fFramesPerSecond = static_cast<FLOAT>(format->nSamplesPerSec);
  out.dwChannelMask = DefaultChannelMask(format->nChannels);
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    out.dwValidBitsPerSample = ext->Samples.wValidBitsPerSample;
    out.dwChannelMask = ext->dwChannelMask;
  }
  return S_OK;
}

// The output pointer is cleared before the size checks, so every failure after the E_POINTER check
// leaves it null.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, UINT32 cbAudioFormatSize,
                             IAudioMediaType** ppIAudioMediaType) {
  if (!pAudioFormat || !ppIAudioMediaType) return E_POINTER;
  *ppIAudioMediaType = nullptr;
  if (cbAudioFormatSize < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  // Only the declared length is copied, even when cbAudioFormatSize is larger. An extensible
  // format has cbSize 22, so 18 + 22 = 40 bytes are copied.
  size_t bytes = sizeof(WAVEFORMATEX) + pAudioFormat->cbSize;
  if (bytes > cbAudioFormatSize) return E_INVALIDARG;
  // Rejecting a short extensible format here means objects made by this factory always hold a
  // complete SubFormat.
  if (pAudioFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE && bytes < sizeof(WAVEFORMATEXTENSIBLE)) return E_INVALIDARG;
  const BYTE* first = reinterpret_cast<const BYTE*>(pAudioFormat);
  return vxcom::CreateInstance<CVXAudioMediaType>(IID_IAudioMediaType, reinterpret_cast<void**>(ppIAudioMediaType),
                                                  std::vector<BYTE>(first, first + bytes));
}

HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat,
                                                        IAudioMediaType** ppIAudioMediaType) {
  if (!pUncompressedAudioFormat || !ppIAudioMediaType) return E_POINTER;
  const UNCOMPRESSEDAUDIOFORMAT& in = *pUncompressedAudioFormat;
  WAVEFORMATEXTENSIBLE format = {};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(in.dwSamplesPerFrame);
  format.Format.nSamplesPerSec = static_cast<DWORD>(in.fFramesPerSecond);
  format.Format.wBitsPerSample = static_cast<WORD>(in.dwBytesPerSampleContainer * 8);
  format.Format.nBlockAlign = static_cast<WORD>(in.dwBytesPerSampleContainer * in.dwSamplesPerFrame);
  // Stereo with 4-byte samples at 48000 gives nBlockAlign 8 and 8 × 48000 = 384000 bytes per
  // second.
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = static_cast<WORD>(in.dwValidBitsPerSample);
  format.dwChannelMask = in.dwChannelMask;
  format.SubFormat = in.guidFormatType;
  return CreateAudioMediaType(&format.Format, sizeof(format), ppIAudioMediaType);
}

// A 4-byte container with all 32 bits valid, the only layout ValidateDefaultAPOFormat accepts.
UNCOMPRESSEDAUDIOFORMAT FloatFormat(DWORD channels, float framesPerSecond) {
  return {kSubtypeIeeeFloat, channels, 4, 32, framesPerSecond, DefaultChannelMask(channels)};
}

// Example: 2 channels at 48000 give nBlockAlign 8, nAvgBytesPerSec 384000 and the front left and
// right mask.
WAVEFORMATEXTENSIBLE FloatWaveFormat(WORD channels, DWORD framesPerSecond) {
  WAVEFORMATEXTENSIBLE format = {};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = framesPerSecond;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(4 * channels);
  format.Format.nAvgBytesPerSec = framesPerSecond * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = DefaultChannelMask(channels);
  format.SubFormat = kSubtypeIeeeFloat;
  return format;
}

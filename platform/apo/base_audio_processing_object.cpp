/*
 * Implements the negotiation and lock steps shared by the APOs, driven by the registration record
 * passed in at construction. Format queries turn a requested format into a 32-bit float proposal.
 * They tie that proposal to the opposite side's format as the record's MUST_MATCH flags require,
 * then accept the request as is or offer the proposal. LockForProcess checks connection counts,
 * formats and frame capacity under a critical section. It caches the input format, calls the
 * ValidateAndCacheConnectionInfo hook and only then sets the locked flag. Initialize and a second
 * LockForProcess fail while locked, and UnlockForProcess clears the flag.
 */
#include "base_audio_processing_object.h"

#include <cstddef>
#include <cstring>

#include "audio_media_type.h"

namespace {

// Bounds on channel count and rate that ValidateDefaultAPOFormat accepts, both ends inclusive.
constexpr DWORD kMaxChannels = 4096;
constexpr float kMinFramesPerSecond = 10.0f;
constexpr float kMaxFramesPerSecond = 384000.0f;

// `proposal` takes the fields the flags tie to the other side.
void TieToOpposite(APO_FLAG flags, const UNCOMPRESSEDAUDIOFORMAT& opposite, UNCOMPRESSEDAUDIOFORMAT* proposal) {
  if (flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) {
    proposal->dwSamplesPerFrame = opposite.dwSamplesPerFrame;
    proposal->dwChannelMask = opposite.dwChannelMask;
  }
  if (flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) proposal->fFramesPerSecond = opposite.fFramesPerSecond;
  if (flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) {
    proposal->dwBytesPerSampleContainer = opposite.dwBytesPerSampleContainer;
    proposal->dwValidBitsPerSample = opposite.dwValidBitsPerSample;
  }
}

// Only the flagged fields are compared; the channel mask and subtype are not. Rates are compared
// as exact floats.
bool Matches(APO_FLAG flags, const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
  if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) && a.dwSamplesPerFrame != b.dwSamplesPerFrame) return false;
  if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && a.fFramesPerSecond != b.fFramesPerSecond) return false;
  if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) && (a.dwBytesPerSampleContainer != b.dwBytesPerSampleContainer ||
                                                     a.dwValidBitsPerSample != b.dwValidBitsPerSample)) {
    return false;
  }
  return true;
}

// The channel mask is left out, so a request differing from the proposal only in its mask is still
// accepted as is.
bool SameFormat(const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
  return IsEqualGUID(a.guidFormatType, b.guidFormatType) && a.dwSamplesPerFrame == b.dwSamplesPerFrame &&
         a.dwBytesPerSampleContainer == b.dwBytesPerSampleContainer &&
         a.dwValidBitsPerSample == b.dwValidBitsPerSample && a.fFramesPerSecond == b.fFramesPerSecond;
}

// Leaves the critical section on every return path of the scope that declared it.
class Section {
 public:
  explicit Section(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(section); }
  ~Section() { LeaveCriticalSection(m_section); }

 private:
  CRITICAL_SECTION* m_section;
};

}  // namespace

// Only the pointer is kept: the registration record must outlive the object, and every later call
// reads it.
CBaseAudioProcessingObject::CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties)
    : m_pRegProperties(pRegProperties) {
  InitializeCriticalSection(&m_CritSec);
}

CBaseAudioProcessingObject::~CBaseAudioProcessingObject() { DeleteCriticalSection(&m_CritSec); }

// Called by LockForProcess after all connection checks pass. A failure returned from it keeps the
// object unlocked, although the input format has already been cached by then.
HRESULT CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**) {
  return S_OK;
}

// Accepts only 32-bit float in a 4-byte container, 1 to 4096 channels and 10 to 384000 frames per
// second. The rate test is negated so that a NaN rate also fails.
HRESULT CBaseAudioProcessingObject::ValidateDefaultAPOFormat(const UNCOMPRESSEDAUDIOFORMAT& audioFormat, bool) {
  if (!IsEqualGUID(audioFormat.guidFormatType, kSubtypeIeeeFloat) || audioFormat.dwBytesPerSampleContainer != 4 ||
      audioFormat.dwValidBitsPerSample != 32) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  if (audioFormat.dwSamplesPerFrame < 1 || audioFormat.dwSamplesPerFrame > kMaxChannels) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  if (!(audioFormat.fFramesPerSecond >= kMinFramesPerSecond && audioFormat.fFramesPerSecond <= kMaxFramesPerSecond)) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }
  return S_OK;
}

// One frame in for each frame out. LockForProcess relies on CalcOutputFrames when it checks the
// output buffer's size.
UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcInputFrames(UINT32 u32OutputFrameCount) {
  return u32OutputFrameCount;
}

UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcOutputFrames(UINT32 u32InputFrameCount) {
  return u32InputFrameCount;
}

STDMETHODIMP CBaseAudioProcessingObject::Reset() { return S_OK; }

STDMETHODIMP CBaseAudioProcessingObject::GetLatency(HNSTIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = 0;
  return S_OK;
}

// The copy holds the fixed head plus one IID for each listed interface, with at least one slot
// because the record declares one. Three interfaces give offsetof(...) + 3 × 16 bytes. The caller
// frees it with CoTaskMemFree, and *ppRegProps is null when the allocation fails.
STDMETHODIMP CBaseAudioProcessingObject::GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) {
  if (!ppRegProps) return E_POINTER;
  UINT32 interfaces = m_pRegProperties->u32NumAPOInterfaces ? m_pRegProperties->u32NumAPOInterfaces : 1;
  size_t bytes = offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) + interfaces * sizeof(IID);
  auto* copy = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(bytes));
  *ppRegProps = copy;
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, m_pRegProperties, bytes);
  return S_OK;
}

// The data is not read here. The only checks are a missing buffer for a non-zero size, and the
// lock.
STDMETHODIMP CBaseAudioProcessingObject::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
  if (cbDataSize != 0 && !pbyData) return E_POINTER;
  if (m_bIsLocked) return APOERR_APO_LOCKED;
  return S_OK;
}

// Example with the default flags: requested 16-bit PCM stereo at 48000 gives the proposal of float
// stereo at 48000. With a float opposite side at 44100 the proposal takes 44100 and the call
// returns S_FALSE with a new type. With a 16-bit PCM opposite side the proposal takes its 2-byte
// container and fails validation.
HRESULT CBaseAudioProcessingObject::IsFormatSupported(IAudioMediaType* pOpposite, IAudioMediaType* pRequested,
                                                      bool isInput, IAudioMediaType** ppSupported) {
  if (!ppSupported) return E_POINTER;
  *ppSupported = nullptr;
  if (!pRequested) return E_POINTER;
  UNCOMPRESSEDAUDIOFORMAT requested;
  // A request that cannot be described as uncompressed, such as any compressed format, is reported
  // as not supported rather than passed through as the callee's error.
  if (FAILED(pRequested->GetUncompressedAudioFormat(&requested))) return APOERR_FORMAT_NOT_SUPPORTED;
  UNCOMPRESSEDAUDIOFORMAT proposal = FloatFormat(requested.dwSamplesPerFrame, requested.fFramesPerSecond);
  proposal.dwChannelMask = requested.dwChannelMask;
  UNCOMPRESSEDAUDIOFORMAT opposite;
  // A missing or unreadable opposite side leaves the proposal tied only to the request.
  if (pOpposite && SUCCEEDED(pOpposite->GetUncompressedAudioFormat(&opposite))) {
    TieToOpposite(m_pRegProperties->Flags, opposite, &proposal);
  }
  HRESULT hr = ValidateDefaultAPOFormat(proposal, isInput);
  if (FAILED(hr)) return hr;
  // The caller gets back its own object with a reference added, and S_OK signals that it was
  // accepted unchanged.
  if (SameFormat(proposal, requested)) {
    pRequested->AddRef();
    *ppSupported = pRequested;
    return S_OK;
  }
  hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&proposal, ppSupported);
  return FAILED(hr) ? hr : S_FALSE;
}

STDMETHODIMP CBaseAudioProcessingObject::IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                                IAudioMediaType* pRequestedInputFormat,
                                                                IAudioMediaType** ppSupportedInputFormat) {
  return IsFormatSupported(pOppositeFormat, pRequestedInputFormat, true, ppSupportedInputFormat);
}

STDMETHODIMP CBaseAudioProcessingObject::IsOutputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                                 IAudioMediaType* pRequestedOutputFormat,
                                                                 IAudioMediaType** ppSupportedOutputFormat) {
  return IsFormatSupported(pOppositeFormat, pRequestedOutputFormat, false, ppSupportedOutputFormat);
}

// The value cached by the last LockForProcess that had input connections.
STDMETHODIMP CBaseAudioProcessingObject::GetInputChannelCount(UINT32* pu32ChannelCount) {
  if (!pu32ChannelCount) return E_POINTER;
  *pu32ChannelCount = m_u32SamplesPerFrame;
  return S_OK;
}

// Every descriptor must be present and carry a valid float format. Only the first connection's
// format is written to *first, so with a count of zero the caller's zeroed value stays.
HRESULT CBaseAudioProcessingObject::CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections,
                                                     UINT32 min, UINT32 max, bool isInput,
                                                     UNCOMPRESSEDAUDIOFORMAT* first) {
  if (count < min || count > max) return APOERR_NUM_CONNECTIONS_INVALID;
  if (count > 0 && !connections) return E_POINTER;
  for (UINT32 i = 0; i < count; ++i) {
    if (!connections[i] || !connections[i]->pFormat) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT format;
    if (FAILED(connections[i]->pFormat->GetUncompressedAudioFormat(&format))) return APOERR_INVALID_CONNECTION_FORMAT;
    HRESULT hr = ValidateDefaultAPOFormat(format, isInput);
    if (FAILED(hr)) return hr;
    if (i == 0) *first = format;
  }
  return S_OK;
}

// The order matters: the lock check, inputs, outputs, the cross-side match, output capacity,
// caching, the hook, and only then the locked flag. Any earlier failure returns with the flag
// unchanged.
STDMETHODIMP CBaseAudioProcessingObject::LockForProcess(UINT32 u32NumInputConnections,
                                                        APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                        UINT32 u32NumOutputConnections,
                                                        APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
  Section section(&m_CritSec);
  if (m_bIsLocked) return APOERR_APO_LOCKED;
  const APO_REG_PROPERTIES& reg = *m_pRegProperties;
  UNCOMPRESSEDAUDIOFORMAT input = {}, output = {};
  HRESULT hr = CheckConnections(u32NumInputConnections, ppInputConnections, reg.u32MinInputConnections,
                                reg.u32MaxInputConnections, true, &input);
  if (FAILED(hr)) return hr;
  hr = CheckConnections(u32NumOutputConnections, ppOutputConnections, reg.u32MinOutputConnections,
                        reg.u32MaxOutputConnections, false, &output);
  if (FAILED(hr)) return hr;
  // Only the first input and first output are compared. Example: an input of at most 480 frames
  // needs an output that holds at least CalcOutputFrames(480) = 480 frames.
  if (u32NumInputConnections > 0 && u32NumOutputConnections > 0) {
    if (!Matches(reg.Flags, input, output)) return APOERR_INVALID_CONNECTION_FORMAT;
    if (ppOutputConnections[0]->u32MaxFrameCount < CalcOutputFrames(ppInputConnections[0]->u32MaxFrameCount)) {
      return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }
  }
  // A lock with outputs only leaves the cached format from the previous lock.
  if (u32NumInputConnections > 0) {
    m_u32SamplesPerFrame = input.dwSamplesPerFrame;
    m_u32BytesPerSampleContainer = input.dwBytesPerSampleContainer;
    m_fFramesPerSecond = input.fFramesPerSecond;
  }
  hr = ValidateAndCacheConnectionInfo(u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
                                      ppOutputConnections);
  if (FAILED(hr)) return hr;
  m_bIsLocked = true;
  return S_OK;
}

// Unlocking twice fails the second time with APOERR_ALREADY_UNLOCKED.
STDMETHODIMP CBaseAudioProcessingObject::UnlockForProcess() {
  Section section(&m_CritSec);
  if (!m_bIsLocked) return APOERR_ALREADY_UNLOCKED;
  m_bIsLocked = false;
  return S_OK;
}

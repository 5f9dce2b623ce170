#include "stream_io.h"

#include <algorithm>

CVXAudioEngine::StreamSource PlaySamples(const std::vector<float>* samples, UINT32 channels, UINT32 inputChannels) {
  return [=](uint64_t period, float* input, UINT32 frames) {
    size_t first = static_cast<size_t>(period) * frames;
    size_t total = channels ? samples->size() / channels : 0;
    std::fill(input, input + size_t{frames} * inputChannels, 0.0f);
    if (first >= total) return BUFFER_SILENT;
    size_t count = std::min<size_t>(frames, total - first);
    UINT32 shared = std::min(channels, inputChannels);
    for (size_t f = 0; f < count; ++f) {
      for (UINT32 c = 0; c < shared; ++c) {
        input[f * inputChannels + c] = (*samples)[(first + f) * channels + c] / kSampleScale;
      }
    }
    return BUFFER_VALID;
  };
}

CVXAudioEngine::StreamSink RecordSamples(std::vector<float>* out, UINT32 outputChannels) {
  return [=](uint64_t, const float* output, UINT32 frames, APO_BUFFER_FLAGS flags) {
    size_t count = size_t{frames} * outputChannels;
    if (flags == BUFFER_VALID) {
      for (size_t i = 0; i < count; ++i) out->push_back(output[i] * kSampleScale);
    } else if (flags == BUFFER_SILENT) {
      out->insert(out->end(), count, 0.0f);
    }
  };
}

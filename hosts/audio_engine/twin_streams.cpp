/*
 * Runs two streams of one kind of effect on the same input in a fresh engine. The period step is
 * added before either stream, so it runs first each period. Each stream gets its own PlaySamples
 * source, matched to its own input channels, and a RecordSamples sink into its own half of the
 * result. Run is not paced.
 */
#include "twin_streams.h"

#include <algorithm>

#include "stream_io.h"

CVXTwinOutputs RunTwinStreams(CVXApoStream& first, CVXApoStream& second, UINT32 frames,
                              const std::vector<float>& samples, UINT32 channels, uint64_t periods,
                              const CVXAudioEngine::PeriodStep& beforeCalls) {
  CVXTwinOutputs out;
  CVXAudioEngine engine;
  engine.AddStep(beforeCalls);
  engine.AddStream(&first, frames, PlaySamples(&samples, channels, first.InputChannels()),
                   RecordSamples(&out.first, first.OutputChannels()));
  engine.AddStream(&second, frames, PlaySamples(&samples, channels, second.InputChannels()),
                   RecordSamples(&out.second, second.OutputChannels()));
  engine.Run(periods, false);
  return out;
}

CVXTwinOutputs RunTwinStreamsInitializingSecond(CVXApoStream& first, CVXApoStream& second, UINT32 frames,
                                                const std::vector<float>& samples, UINT32 channels,
                                                uint64_t periods, uint64_t at,
                                                const std::function<void(CVXMemoryPropertyStore&)>& change,
                                                HRESULT* result) {
  // The lambda holds `second`, `at`, `change` and `result` by reference. This is sound only
  // because the engine finishes running inside RunTwinStreams, before this call returns.
  return RunTwinStreams(first, second, frames, samples, channels, periods, [&](uint64_t period) {
    if (period != at) return;
    // The store is edited before Initialize, so the new Initialize reads the edited values.
    change(second.FxStore());
    *result = second.Initialize();
  });
}

size_t FirstDifference(const CVXTwinOutputs& outputs) {
  // Compares only the common length. If all of it matches, mismatch stops at n, which is then the
  // result.
  const size_t n = std::min(outputs.first.size(), outputs.second.size());
  return static_cast<size_t>(
      std::mismatch(outputs.first.begin(), outputs.first.begin() + static_cast<std::ptrdiff_t>(n),
                    outputs.second.begin())
          .first -
      outputs.first.begin());
}

// Two locked streams of one kind of effect fed the same audio in one engine,
// so that what a call does to one stream shows against the other's output.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "audio_engine.h"

struct CVXTwinOutputs {
  std::vector<float> first, second;  // in the scale of stream_io.h
};

// Plays `samples` (`channels` interleaved, 16-bit scale) through both for
// `periods` periods of `frames`, as fast as the machine allows. `beforeCalls`
// runs at the start of every period, on the engine's thread, before either
// stream's call.
CVXTwinOutputs RunTwinStreams(CVXApoStream& first, CVXApoStream& second, UINT32 frames,
                              const std::vector<float>& samples, UINT32 channels, uint64_t periods,
                              const CVXAudioEngine::PeriodStep& beforeCalls);

// RunTwinStreams where, at the start of period `at`, `change` edits the
// second stream's FX store and the engine initialises that stream again;
// the call's result goes to `*result`.
CVXTwinOutputs RunTwinStreamsInitializingSecond(CVXApoStream& first, CVXApoStream& second, UINT32 frames,
                                                const std::vector<float>& samples, UINT32 channels,
                                                uint64_t periods, uint64_t at,
                                                const std::function<void(CVXMemoryPropertyStore&)>& change,
                                                HRESULT* result);

// The index of the first sample in which the two outputs differ; the common
// length when they agree that far, or the shorter one's when one stopped early.
size_t FirstDifference(const CVXTwinOutputs& outputs);

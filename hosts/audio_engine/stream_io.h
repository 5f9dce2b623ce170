// Sources and sinks of a stream in the period loop: interleaved audio in the
// scenes' 16-bit scale played into an APO's float input, and its output
// gathered back in the same scale.
#pragma once

#include <vector>

#include "audio_engine.h"

constexpr float kSampleScale = 32768.0f;

// Plays `samples` (`channels` interleaved) into an input of `inputChannels`:
// channels the input lacks are dropped, channels it has beyond them are
// silent. Once the audio ends, every period is BUFFER_SILENT.
CVXAudioEngine::StreamSource PlaySamples(const std::vector<float>* samples, UINT32 channels, UINT32 inputChannels);

// Appends each period's output (`outputChannels` interleaved) to `out`: the
// frames a VALID output holds, zeros for a SILENT one, nothing otherwise.
CVXAudioEngine::StreamSink RecordSamples(std::vector<float>* out, UINT32 outputChannels);

// The capture effect's conversion around the voice engine: the audio
// engine's float samples (full scale +-1.0) to the engine's 16-bit scale and
// back, with the safety limit on the way out.
#pragma once

constexpr float kCaptureSampleScale = 32767.0f;
constexpr float kCaptureOutputLimit = 0.995f;

void ScaleToEngine(float* samples, int count);
// Divided back and limited to +-kCaptureOutputLimit.
void ScaleFromEngine(float* samples, int count);
// Samples `written` to `count` - 1 take sample `written` - 1 (0.0 when
// nothing was written): a short result holds its last value.
void RepeatLastSample(float* samples, int written, int count);

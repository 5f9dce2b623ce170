// A call through both effects in one process, one period at a time, render
// before capture, as the audio engine runs them: the render stream plays the
// far end, its output goes through a small room into the microphones together
// with a near talker and noise, and the capture stream takes them.
#pragma once

#include <memory>
#include <vector>

#include "apo_stream.h"

namespace vxcall {

constexpr int kRate = 48000;
constexpr UINT32 kPeriod = kRate / 100;

// Takes `apo`'s reference; the stream locked at 48 kHz float with
// `channels` in and out, or null when a step failed.
std::unique_ptr<CVXApoStream> MakeCallStream(IAudioProcessingObject* apo, const wchar_t* device, int channels);

// The call's signals in the scenes' 16-bit scale: far end, near talker, what
// the render stream played and what the microphones and the capture output
// carried.
struct Call {
  std::vector<float> farEnd, nearTalker, mic, captured, played;
  std::vector<UINT32> renderFrames;
  bool ran = false;
};

// Runs `seconds`; the near talker starts at `nearFrom` seconds.
Call RunCall(CVXApoStream* render, CVXApoStream* capture, int seconds, double nearFrom);

// The figures: ERLE over the 3 s of far end alone before the near talker,
// and how much lower the near talker is in the capture output in double talk
// (from half a second after it starts).
struct CallFigures {
  double erleDb = 0.0;
  double nearLossDb = 0.0;
  size_t talkFrames = 0;
  bool aligned = false;  // the capture output ran no ahead of the microphones
};
CallFigures MeasureCall(const Call& call, double nearFrom);

}  // namespace vxcall

// How the demo sets up and feeds a voice engine, as a capture effect does.
#pragma once

#include <initializer_list>
#include <vector>

#include "voice_engine.h"

namespace vxdemo {

// Stream format and the engine switches: those listed on, the rest off.
// Wavecalm is no engine switch; the caller creates the echo channels.
void ConfigureEngine(CVXVoiceEngine& engine, int channels, int rate, std::initializer_list<EngineFeature> on);

// The interleaved microphone stream through the near end in 10 ms periods;
// everything the engine wrote.
std::vector<float> RunNearEnd(CVXVoiceEngine& engine, const std::vector<float>& x, int channels, int rate);

}  // namespace vxdemo

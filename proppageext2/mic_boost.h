// Microphone boost: the stored gain (x10) and the slider's 0..30 dB.
#pragma once

#include <cstdint>

constexpr int kMicBoostMax = 30;

int MicBoostPosition(uint32_t gainX10);
// The gain a slider position stands for; the page writes it only in 5..400.
uint32_t MicBoostGain(int position);
bool IsWritableMicGain(uint32_t gainX10);

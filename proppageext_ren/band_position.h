// Equalizer band sliders: position 0 (top) is +12 dB, 24 is 0 dB, 48 is -12 dB.
#pragma once

constexpr int kBandPositionMax = 48;
constexpr int kBandCount = 10;

// Truncation toward zero of 24 - 2 x gain in double precision, clamped to the
// slider; a gain that is not a number shows at 0 dB.
int BandPosition(float gainDb);
float BandGain(int position);

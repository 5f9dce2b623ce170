// Beam slider positions and the directions they stand for.
#pragma once

#include <cstdint>

constexpr int kBeamIndexCount = 25;
constexpr int kBeamIndexMax = kBeamIndexCount - 1;
extern const int32_t g_beamAngles[kBeamIndexCount];

// The first entry strictly nearest `angle`; -1 when none lies within 99 degrees.
int FindNearestBeamIndex(int angle);
// The slider index for a stored or reported angle, always within 0..24;
// an angle far from every entry gives `fallback` (itself clamped).
int BeamIndexForAngle(int angle, int fallback);
// The direction of a slider index, the index clamped to 0..24 first.
int32_t BeamAngleAt(int index);

// How the microphone page closes up the rows of the features an endpoint
// does not offer: which controls stay, and how far each group moves up.
#pragma once

#include <cstdint>

// The four switch rows in their template order.
enum MicRow { kRowNoiseCancel, kRowEchoCancel, kRowLightBeam, kRowAggressiveBeam, kMicRowCount };

struct MicLayout {
  bool rowShown[kMicRowCount];
  int rowShift[kMicRowCount];  // pixels up
  bool beamShown;              // label, slider and picture
  int beamShift;               // S: pitch times the missing rows
  int belowShift;              // A: boost group up, enhancements group shorter
  int logoShift;               // A / 2 for the logo and the link
  bool groupShown;             // the enhancements group box
  bool boostShown;
};

// `pitch` = top of the aggressive row - top of the light row; `beamDepth` =
// bottom of the beam slider - bottom of the aggressive row, both measured
// before anything moves.
MicLayout ComputeMicLayout(uint32_t features, int pitch, int beamDepth);

// The endpoint's feature mask as the page takes it: 0 for any bit outside
// what a record may offer.
uint32_t AcceptFxCaptureFeatures(uint32_t mask);

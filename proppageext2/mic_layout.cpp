/*
 * Turns an endpoint's capture feature mask into which microphone controls show and how many pixels
 * each group moves up. Hidden switch rows close up the space, and everything below them follows.
 */
#include "mic_layout.h"

#include "settings_records.h"

namespace {

constexpr uint32_t kRowFeature[kMicRowCount] = {CaptureFeature::Stillvox, CaptureFeature::Wavecalm,
                                                CaptureFeature::Arrix2, CaptureFeature::Arrix3};

}  // namespace

// A single bit outside kAllowed rejects the whole mask. ComputeMicLayout(0, ...) then shows no
// row, no beam, no group box and no boost.
uint32_t AcceptFxCaptureFeatures(uint32_t mask) { return (mask & ~CaptureFeature::kAllowed) ? 0 : mask; }

MicLayout ComputeMicLayout(uint32_t features, int pitch, int beamDepth) {
  MicLayout layout{};
  int missing = 0;
  for (int row = 0; row < kMicRowCount; ++row) {
    layout.rowShown[row] = (features & kRowFeature[row]) != 0;
    // A row moves up by one pitch for each hidden row above it. With only the first row hidden,
    // rows 1 to 3 each move up one pitch.
    layout.rowShift[row] = pitch * missing;
    if (!layout.rowShown[row]) ++missing;
  }
  layout.beamShift = pitch * missing;
  layout.beamShown = (features & (CaptureFeature::Arrix2 | CaptureFeature::Arrix3)) != 0 &&
                     (features & CaptureFeature::BeamSteering) != 0;
  // When the beam controls are hidden too, their depth is also taken back. Example: two rows
  // hidden and no beam gives 2 * pitch + beamDepth.
  layout.belowShift = layout.beamShown ? layout.beamShift : layout.beamShift + beamDepth;
  layout.logoShift = layout.belowShift / 2;
  layout.groupShown = (features & 0xF) != 0;
  layout.boostShown = (features & CaptureFeature::MicGain) && (features & CaptureFeature::MicGainControl);
  return layout;
}

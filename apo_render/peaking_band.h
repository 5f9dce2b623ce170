// One second-order peak filter of the equalizer: H(z) = 1 + (H0 / 2)(1 - A(z))
// around a second-order all-pass A(z), so its gain at the centre is V0 and a
// cut mirrors the boost of the same size.
#pragma once

class CVXPeakingBand {
 public:
  CVXPeakingBand() = default;
  CVXPeakingBand(float gainDb, float centreHz, float bandwidthHz, float rate);

  // Designs the band again for the new gain; the filter memory runs on, so a
  // gain change does not restart it. A gain that is not a number counts as
  // 0 dB, and gains beyond the page's range take its nearest limit. The same
  // gain again changes nothing.
  void SetGain(float g);
  // Clears the filter memory.
  void Reset() { x1 = x2 = y1 = y2 = 0.0f; }

  // True when the band leaves the signal alone: 0 dB, or too close to half
  // the sample rate for its width.
  bool Skipped() const { return gainDb == 0.0f || aboveNyquist; }

  float Process(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  float sampleRate = 0.0f;
  float V0 = 1.0f;
  float H0 = 0.0f;
  float centre = 0.0f;     // 2 pi fc
  float bandwidth = 0.0f;  // 2 pi fb
  float d = 0.0f;
  float aBoost = 0.0f;
  float aCut = 0.0f;
  float a = 0.0f;
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float x1 = 0.0f;
  float x2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;
  float gainDb = 0.0f;

 private:
  void Design();

  bool aboveNyquist = false;
};

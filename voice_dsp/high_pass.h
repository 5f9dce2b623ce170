// First-order DC blocker; its pole depends only on the sample rate.
#pragma once

class CVXHighPass {
 public:
  CVXHighPass();
  virtual ~CVXHighPass();

  // Sets the pole for `rate` Hz and returns -pole; the filter's memory stays,
  // so the output runs on continuously across a rate change.
  float SetRate(int rate);

  // One step: y = b0 x + a1 x1 - a1 y1, that is p (x - x1 + y1).
  float Process(float x) {
    const float y = b0 * x + a1 * x1 - a1 * y1;
    x1 = x;
    y1 = y;
    return y;
  }

  float b0 = 0.0f;  // the pole p
  float a1 = 0.0f;  // -p
  float x1 = 0.0f;  // previous input
  float y1 = 0.0f;  // previous output
};

// Plain float array with a cursor: coefficient lists and FIR delay lines.
#pragma once

#include <cstdint>

class CVXFloatBuffer {
 public:
  CVXFloatBuffer();
  virtual ~CVXFloatBuffer();

  CVXFloatBuffer(const CVXFloatBuffer&) = delete;
  CVXFloatBuffer& operator=(const CVXFloatBuffer&) = delete;

  // `n` floats copied bit for bit from `values` (zeros when null); the cursor
  // ends at `limit`, one past the last element.
  void Assign(int n, const float* values);

  // A delay line of `length` zeros; the cursor and `limit` at the last element.
  void InitDelayLine(int length);

  // Delay-line discipline: a new sample goes in at the cursor, which then
  // steps down, wrapping from below `base` to `limit`.
  void DelayWrite(float x) {
    *cursor = x;
    cursor = cursor == base ? limit : cursor - 1;
  }

  // A dot product steps the cursor up before each read, wrapping from above
  // `limit` to `base`: `count` reads give the newest sample first, the oldest
  // last, and leave the cursor where it began.
  float DelayReadNext() {
    cursor = cursor == limit ? base : cursor + 1;
    return *cursor;
  }

  int32_t count = 0;
  float* base = nullptr;
  float* cursor = nullptr;
  float* limit = nullptr;

 private:
  // Replaces the storage with `floats` zeros; false (and no storage) when the
  // allocation fails.
  bool Allocate(int floats);
};

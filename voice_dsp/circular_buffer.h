// Fixed-length float circle with one cursor: the input history of the
// analysis bank and the overlap-add accumulator of the synthesis bank.
#pragma once

#include <cstdint>

class CVXCircularBuffer {
 public:
  // `count` zero floats with the cursor at the first; without storage the
  // circle reports !Valid() and must not be used.
  explicit CVXCircularBuffer(int count);
  virtual ~CVXCircularBuffer();

  CVXCircularBuffer(const CVXCircularBuffer&) = delete;
  CVXCircularBuffer& operator=(const CVXCircularBuffer&) = delete;

  bool Valid() const { return base != nullptr; }
  int Count() const { return count; }

  // The cell at the cursor.
  float& Current() { return *cursor; }
  void Advance() {
    if (++cursor == end) {
      cursor = base;
    }
  }
  void Write(float x) {
    *cursor = x;
    Advance();
  }
  // The value `offset` floats past the cursor, 0 <= offset < Count().
  float At(int offset) const;

  // A hop walks the whole circle from the cursor and comes back here.
  void SaveMark() { mark = cursor; }
  void RestoreMark() { cursor = mark; }

 private:
  int32_t count = 0;
  float* base = nullptr;
  float* cursor = nullptr;
  float* end = nullptr;
  float* mark = nullptr;
};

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

  // The n cells from `offset` past the cursor (offset + n <= Count()) as two
  // runs, `first` of firstCount cells and then `second` of the rest, so that
  // loops over them need no wrap test per cell.
  struct Runs {
    float* first;
    int firstCount;
    float* second;
  };
  Runs Span(int offset, int n) {
    const int start = static_cast<int>(cursor - base) + offset;
    if (start >= count) {
      return Runs{base + (start - count), n, base};
    }
    return Runs{base + start, n < count - start ? n : count - start, base};
  }
  // Moves the cursor s cells on, 0 <= s <= Count().
  void Step(int s) {
    const int index = static_cast<int>(cursor - base) + s;
    cursor = base + (index < count ? index : index - count);
  }

 private:
  int32_t count = 0;
  float* base = nullptr;
  float* cursor = nullptr;
  float* end = nullptr;
  float* mark = nullptr;
};

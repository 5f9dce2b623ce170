// Flush-to-zero and denormals-are-zero for the length of one processing call.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Digital silence after noise lets the smoothers decay into the subnormal
// range, where x86 arithmetic is orders of magnitude slower; a block flushes
// them for the duration of a call and gives the caller's thread its own mode back.
class DenormalFlushScope {
 public:
#if defined(__SSE__)
  DenormalFlushScope() : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
  ~DenormalFlushScope() { _mm_setcsr(saved); }
  DenormalFlushScope(const DenormalFlushScope&) = delete;
  DenormalFlushScope& operator=(const DenormalFlushScope&) = delete;

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved;
#endif
};

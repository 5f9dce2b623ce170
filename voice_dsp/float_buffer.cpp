#include "float_buffer.h"

#include <cstring>

#include "rt_memory.h"

namespace {

// A delay line carries three floats beyond its length that are never addressed.
constexpr int kDelayLineSpares = 3;

}  // namespace

CVXFloatBuffer::CVXFloatBuffer() = default;

CVXFloatBuffer::~CVXFloatBuffer() { FreeRtMemory(base); }

bool CVXFloatBuffer::Allocate(int floats) {
  FreeRtMemory(base);
  base = static_cast<float*>(AllocRtMemory(floats * static_cast<int>(sizeof(float))));
  if (base == nullptr) {
    count = 0;
    cursor = nullptr;
    limit = nullptr;
    return false;
  }
  return true;
}

void CVXFloatBuffer::Assign(int n, const float* values) {
  count = n;
  if (!Allocate(n)) {
    return;
  }
  limit = base + n;
  cursor = base;
  if (values != nullptr) {
    // A byte copy, not float assignment, so that every NaN keeps its payload.
    std::memcpy(base, values, static_cast<size_t>(n) * sizeof(float));
    cursor = limit;
  }
}

void CVXFloatBuffer::InitDelayLine(int length) {
  count = length;
  if (!Allocate(length + kDelayLineSpares)) {
    return;
  }
  cursor = base + length - 1;
  limit = cursor;
}

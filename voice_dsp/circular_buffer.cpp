/*
 * Allocates the circle's storage, frees it, and reads a cell relative to the cursor with one wrap.
 */
#include "circular_buffer.h"

#include "rt_memory.h"

CVXCircularBuffer::CVXCircularBuffer(int count_) {
  base = count_ > 0 ? static_cast<float*>(AllocRtMemory(count_ * static_cast<int>(sizeof(float)))) : nullptr;
  count = base != nullptr ? count_ : 0;
  cursor = base;
  end = base + count;
}

CVXCircularBuffer::~CVXCircularBuffer() { FreeRtMemory(base); }

float CVXCircularBuffer::At(int offset) const {
  const int index = static_cast<int>(cursor - base) + offset;
  // One subtraction is enough, since offset < count keeps index below 2 * count.
  return base[index < count ? index : index - count];
}

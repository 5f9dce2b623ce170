#include "ring_buffer.h"

#include "rt_memory.h"

namespace {

constexpr int kSpareSlots = 4;

}  // namespace

CVXRingBuffer::CVXRingBuffer() = default;

CVXRingBuffer::CVXRingBuffer(int n) {
  Allocate(n + kSpareSlots);
  Reset();
}

CVXRingBuffer::~CVXRingBuffer() { FreeRtMemory(base); }

void CVXRingBuffer::Resize(int n, int newDelay) {
  delay = newDelay;
  FreeRtMemory(base);
  Allocate(n + newDelay + kSpareSlots);
  Reset();
}

void CVXRingBuffer::Reset() {
  Attach(base, capacity);
  for (int i = 0; i < delay; ++i) {
    Push(0.0f);
  }
}

void CVXRingBuffer::Allocate(int slots) {
  // Without storage the ring has no slots: always full, never holding a sample.
  Attach(static_cast<float*>(AllocRtMemory(slots * static_cast<int>(sizeof(float)))), slots);
}

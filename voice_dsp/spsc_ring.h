// The cursor discipline shared by the sample and flag rings: one producer and
// one consumer thread, no lock.
#pragma once

#include <atomic>
#include <cstdint>

// Fullness and emptiness both come from the interlocked count, the one field
// both threads change: the producer stores an entry before it counts it and
// the consumer takes an entry before it uncounts it, so neither side ever
// sees a slot the other is still using. A ring with no slots is always full
// and always empty. The storage belongs to the owner.
template <typename T>
class CVXSpscRing {
 public:
  // Empty, over `slots` entries at `storage` (none when storage is null).
  void Attach(T* storage, int slots) {
    base = storage;
    capacity = storage != nullptr ? slots : 0;
    end = base + capacity;
    read = base;
    write = base;
    count.store(0);
  }

  // Producer. False, storing nothing, when the ring is full.
  bool Push(T x) {
    if (count.load() == capacity) {
      return false;
    }
    *write = x;
    write = Advance(write);
    count.fetch_add(1);
    return true;
  }

  // Consumer. False, leaving x as it was, when the ring is empty.
  bool Pop(T& x) {
    if (count.load() == 0) {
      return false;
    }
    x = *read;
    read = Advance(read);
    count.fetch_sub(1);
    return true;
  }

  // Producer: Push of x[0] .. x[n-1] in turn, counted by one interlocked add;
  // the entries stored, the rest having met a full ring.
  int PushSome(const T* x, int n) {
    const int room = capacity - count.load();
    const int taken = n < room ? n : room;
    if (taken <= 0) {
      return 0;
    }
    for (int i = 0; i < taken; ++i) {
      *write = x[i];
      write = Advance(write);
    }
    count.fetch_add(taken);
    return taken;
  }

  // Consumer: Pop into x[0] .. x[n-1] in turn, uncounted by one interlocked
  // subtraction; the entries taken, x past them left as it was.
  int PopSome(T* x, int n) {
    const int held = count.load();
    const int taken = n < held ? n : held;
    if (taken <= 0) {
      return 0;
    }
    for (int i = 0; i < taken; ++i) {
      x[i] = *read;
      read = Advance(read);
    }
    count.fetch_sub(taken);
    return taken;
  }

  // Consumer: PopSome into all n entries of x, T() where the ring ran dry.
  void PopPadded(T* x, int n) {
    for (int i = PopSome(x, n); i < n; ++i) {
      x[i] = T();
    }
  }

  // Consumer: drops the oldest entry, if any.
  void Skip() {
    if (count.load() == 0) {
      return;
    }
    read = Advance(read);
    count.fetch_sub(1);
  }

  int Count() const { return count.load(); }

  // Snapshot and return of the cursors, for reading a ring without consuming
  // it; one thread only between the two.
  void Save() {
    savedRead = read;
    savedWrite = write;
    savedCount = count.load();
  }
  void Restore() {
    read = savedRead;
    write = savedWrite;
    count.store(savedCount);
  }

  T* base = nullptr;
  T* end = nullptr;
  T* read = nullptr;   // moved by the consumer only
  T* write = nullptr;  // moved by the producer only
  int32_t capacity = 0;
  std::atomic<int32_t> count{0};
  T* savedRead = nullptr;
  T* savedWrite = nullptr;
  int32_t savedCount = 0;

 private:
  T* Advance(T* slot) const {
    ++slot;
    return slot == end ? base : slot;
  }
};

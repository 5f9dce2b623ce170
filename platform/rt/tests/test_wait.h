// Waits for what shows that another thread or process has done its part:
// tests poll for it with a generous deadline instead of sleeping, since a
// loaded machine may take far longer than a quiet one.
#pragma once

#include <chrono>
#include <thread>

// Polls until `done` holds; false when it still does not after `ms`.
template <class Pred>
bool WaitUntil(Pred done, unsigned long ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Makes a change and waits a while for it to be seen, making it again until
// it is: a watch that was not yet armed misses a change, and whether it is
// armed cannot be seen from outside. Each round waits twice as long as the
// last, so a slow reader still catches up. False after about `ms` in all.
template <class Change, class Seen>
bool RetryUntilSeen(Change change, Seen seen, unsigned long ms = 20000, unsigned long firstMs = 100) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (unsigned long each = firstMs;; each *= 2) {
    change();
    if (WaitUntil(seen, each)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

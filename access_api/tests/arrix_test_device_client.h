// The tests' side of the test filter device: starts its kernel service,
// sets up its answers and reads what it was sent; and a window
// that counts the library's "VX_FILTERS" broadcasts.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "arrix_test_device/arrix_test_protocol.h"

class CVXArrixTestDevice {
 public:
  // Starts the driver's service; false when no handle on the device could
  // be opened.
  bool Start();
  ~CVXArrixTestDevice();

  bool Setup(const ArrixTestSetup& setup);
  std::vector<ArrixTestRecord> Log();

 private:
  HANDLE m_control = INVALID_HANDLE_VALUE;
};

class CVXBroadcastCounter {
 public:
  CVXBroadcastCounter();
  ~CVXBroadcastCounter();
  CVXBroadcastCounter(const CVXBroadcastCounter&) = delete;
  CVXBroadcastCounter& operator=(const CVXBroadcastCounter&) = delete;

  bool Ready() const { return m_window != nullptr; }
  // The broadcasts received so far, after the quiet time in which a posted
  // one would have arrived.
  int Settled();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Run(HANDLE ready);

  UINT m_message = 0;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<int> m_count{0};
  std::thread m_thread;
};

/*
 * Drives the test filter device and watches the library's broadcasts. CVXArrixTestDevice starts
 * the driver's service, keeps one handle on the device, and sends the two test-only requests:
 * setup replaces the answer table, and log reads back what was sent since then.
 * CVXBroadcastCounter runs a top-level window on its own thread and counts the registered
 * "VX_FILTERS" message when both of its parameters are zero. Its constructor blocks until the
 * window exists or has failed, and its destructor closes the window and joins the thread.
 */
#include "arrix_test_device_client.h"

namespace {

constexpr char kServiceName[] = "ArrixTestDevice";
constexpr DWORD kQuietMs = 250;
constexpr wchar_t kCounterClass[] = L"VXBroadcastCounter";

// Opens through the DOS link, so it fails while the device is not loaded or is hidden by a setup.
HANDLE OpenControl() {
  return CreateFileW(L"\\\\.\\ArrixFilter", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The prefix registers the service from the 64-bit side: one that a 32-bit
// test program created would go to a device host that cannot load the device.
void StartDriverService() {
  // Every failure here is ignored; Start learns only whether a handle can then be opened. The
  // service is opened, never created.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_START);
  if (service) {
    StartServiceA(service, 0, nullptr);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace

bool CVXArrixTestDevice::Start() {
  StartDriverService();
  // Up to 100 tries, 50 ms apart, about five seconds. A handle that is already open skips the
  // loop, so a second Start keeps the first handle.
  for (int attempt = 0; attempt < 100 && m_control == INVALID_HANDLE_VALUE; ++attempt) {
    m_control = OpenControl();
    if (m_control == INVALID_HANDLE_VALUE) Sleep(50);
  }
  return m_control != INVALID_HANDLE_VALUE;
}

CVXArrixTestDevice::~CVXArrixTestDevice() {
  if (m_control != INVALID_HANDLE_VALUE) CloseHandle(m_control);
}

bool CVXArrixTestDevice::Setup(const ArrixTestSetup& setup) {
  DWORD returned;
  return DeviceIoControl(m_control, IOCTL_ARRIXTEST_SETUP, const_cast<ArrixTestSetup*>(&setup), sizeof setup,
                         nullptr, 0, &returned, nullptr) != FALSE;
}

// Returns an empty vector when the request fails or returns fewer bytes than a whole log. Only the
// first `count` records are copied.
std::vector<ArrixTestRecord> CVXArrixTestDevice::Log() {
  ArrixTestLog log{};
  DWORD returned = 0;
  if (!DeviceIoControl(m_control, IOCTL_ARRIXTEST_LOG, nullptr, 0, &log, sizeof log, &returned, nullptr) ||
      returned != sizeof log) {
    return {};
  }
  return std::vector<ArrixTestRecord>(log.records, log.records + log.count);
}

// m_message is set before the thread starts, because the window procedure compares against it. The
// wait allows up to 10 s; Ready tells whether a window was made.
CVXBroadcastCounter::CVXBroadcastCounter() : m_message(RegisterWindowMessageW(L"VX_FILTERS")) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_thread = std::thread([this, ready] { Run(ready); });
  WaitForSingleObject(ready, 10000);
  CloseHandle(ready);
}

CVXBroadcastCounter::~CVXBroadcastCounter() {
  // When window creation failed, the thread has already returned, and the join does not wait.
  if (HWND window = m_window) PostMessageW(window, WM_CLOSE, 0, 0);
  m_thread.join();
}

int CVXBroadcastCounter::Settled() {
  Sleep(kQuietMs);
  return m_count;
}

// The instance pointer is stored only after CreateWindowW returns, so messages sent during
// creation find null and count nothing. WM_CLOSE reaches DefWindowProcW, which destroys the
// window, and WM_DESTROY then ends the message loop.
LRESULT CALLBACK CVXBroadcastCounter::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CVXBroadcastCounter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == self->m_message && wParam == 0 && lParam == 0) ++self->m_count;
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

// `ready` is signalled even when creation fails, so the constructor does not sit out its full
// wait.
void CVXBroadcastCounter::Run(HANDLE ready) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.lpszClassName = kCounterClass;
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(kCounterClass, kCounterClass, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_window = window;
  SetEvent(ready);
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  m_window = nullptr;
}

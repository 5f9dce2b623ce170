#include "arrix_filter_device.h"

#include "access_objects.h"

CVXArrixFilterDevice::CVXArrixFilterDevice()
    : m_device(CreateFileW(L"\\\\.\\ArrixFilter", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr)) {}

CVXArrixFilterDevice::~CVXArrixFilterDevice() {
  if (Opened()) CloseHandle(m_device);
}

bool CVXArrixFilterDevice::Get(uint32_t index, ArrixFilterRequest* answer) {
  *answer = ArrixFilterRequest{};
  answer->index = index;
  DWORD returned = 0;
  // One buffer serves as both input and output. The index goes in, and the same structure comes
  // back with the fields the callers read: available, enabled and value.
  if (!DeviceIoControl(m_device, IOCTL_ARRIXFILTER_GET, answer, sizeof *answer, answer, sizeof *answer, &returned,
                       nullptr)) {
    return false;
  }
  // A call that succeeds but returns zero bytes still counts as no answer. Callers then read the
  // feature as off.
  return returned != 0;
}

bool CVXArrixFilterDevice::Set(uint32_t index, uint32_t enabled, int32_t value) {
  ArrixFilterRequest request{};
  request.index = index;
  request.enabled = enabled;
  request.value = value;
  DWORD returned = 0;
  return DeviceIoControl(m_device, IOCTL_ARRIXFILTER_SET, &request, sizeof request, nullptr, 0, &returned,
                         nullptr) != FALSE;
}

void CVXArrixFilterDevice::Broadcast() { PostMessageW(HWND_BROADCAST, FiltersMessage(), 0, 0); }

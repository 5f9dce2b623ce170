#include "access_objects.h"

#include <mutex>

namespace {

struct AccessObjects {
  CVXCaptureSettings capture{true, FALSE};
  CVXRenderSettings render{true, FALSE};
};

// Never destroyed: at unload the loader lock is held, under which no thread
// may be joined and no service called.
AccessObjects* g_objects;
std::once_flag g_built;

void PinLibrary() {
  HMODULE self;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinLibrary), &self);
}

AccessObjects& Objects() {
  std::call_once(g_built, [] {
    PinLibrary();
    g_objects = new AccessObjects;
  });
  return *g_objects;
}

}  // namespace

CVXCaptureSettings& CaptureSettings() { return Objects().capture; }
CVXRenderSettings& RenderSettings() { return Objects().render; }

UINT FiltersMessage() {
  static const UINT message = RegisterWindowMessageW(L"VX_FILTERS");
  return message;
}

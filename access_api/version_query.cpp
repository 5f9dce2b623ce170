/*
 * Creates the capture effect's COM class in this process, asks it for its version interface and
 * returns the version that interface reports. Any failure along the way (creation, the interface
 * or the call) gives 1 instead. COM is set up on the calling thread only for the length of the
 * query.
 */
#include "version_query.h"

#include <objbase.h>

#include "capture_apo_interfaces.h"

namespace {

constexpr int kNoVersion = 1;

// COM on this thread for the length of one query, as the caller had it before.
class CVXComScope {
 public:
  // SUCCEEDED also counts S_FALSE, which CoInitialize returns when the thread already had COM, so
  // each successful CoInitialize is paired with exactly one CoUninitialize. A thread already in
  // another apartment mode makes the call fail, and that thread's COM is then left as it was.
  CVXComScope() : m_initialised(SUCCEEDED(CoInitialize(nullptr))) {}
  ~CVXComScope() {
    if (m_initialised) CoUninitialize();
  }
  CVXComScope(const CVXComScope&) = delete;
  CVXComScope& operator=(const CVXComScope&) = delete;

 private:
  bool m_initialised;
};

}  // namespace

int QueryCaptureEffectVersion() {
  CVXComScope com;
  IUnknown* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_VXAudioAPOLFX, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&object)))) {
    return kNoVersion;
  }
  // Stays 1 if QueryInterface or GetVersion fails; both interface references are released before
  // returning.
  int result = kNoVersion;
  IVXAudioAPOVersion* version = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IVXAudioAPOVersion, reinterpret_cast<void**>(&version)))) {
    UINT32 value = 0;
    if (SUCCEEDED(version->GetVersion(&value))) result = static_cast<int>(value);
    version->Release();
  }
  object->Release();
  return result;
}

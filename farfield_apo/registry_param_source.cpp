/*
 * Serves parameters from HKLM: OpenKey opens a path for reading and wraps the handle in a key
 * object, which closes the handle when destroyed.
 */
#include "registry_param_source.h"

#include <windows.h>

namespace {

class CRegistryParamKey : public CParamKey {
 public:
  explicit CRegistryParamKey(HKEY key) : m_key(key) {}
  ~CRegistryParamKey() override { RegCloseKey(m_key); }
  CRegistryParamKey(const CRegistryParamKey&) = delete;
  CRegistryParamKey& operator=(const CRegistryParamKey&) = delete;

  long QueryValue(const wchar_t* name, void* data, uint32_t* size) const override {
    // The room is passed in as a DWORD and the actual length written back, and the registry's
    // status is returned as it is.
    DWORD length = *size;
    const LONG rc = RegQueryValueExW(m_key, name, nullptr, nullptr, static_cast<BYTE*>(data), &length);
    *size = length;
    return rc;
  }

 private:
  HKEY m_key;
};

}  // namespace

long CRegistryParamSource::OpenKey(const wchar_t* path, std::unique_ptr<CParamKey>* key) const {
  HKEY opened = nullptr;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened);
  if (rc != ERROR_SUCCESS) return rc;
  *key = std::make_unique<CRegistryParamKey>(opened);
  return ERROR_SUCCESS;
}

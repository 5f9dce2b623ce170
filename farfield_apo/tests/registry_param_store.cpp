/*
 * Gives the dynamics tests the real registry. Each write creates root\subkey in the local machine
 * hive with write access, sets the value with the type it was given, and closes the key. A
 * CRegistryParamSource reads the values back, and the "InRegistry" instance runs every
 * DynamicsTest on this store.
 */
#include <windows.h>

#include <string>

#include "process_block.h"
#include "registry_param_source.h"
#include "test_param_store.h"

namespace {

// Starts and ends with no parameter key in the prefix's registry.
class RegistryParamStore : public TestParamStore {
 public:
  RegistryParamStore() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot); }
  ~RegistryParamStore() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDistVoxParamRoot); }

  void SetValue(const wchar_t* subkey, const wchar_t* name, uint32_t type, const void* data,
                uint32_t size) override {
    HKEY key = Create(subkey);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void CreateSubkey(const wchar_t* subkey) override { RegCloseKey(Create(subkey)); }
  const CParamSource& Source() const override { return m_source; }

 private:
  static HKEY Create(const wchar_t* subkey) {
    const std::wstring path = std::wstring(kDistVoxParamRoot) + L"\\" + subkey;
    HKEY key = nullptr;
    // Uses EXPECT rather than ASSERT because the function returns a key; a failed create is
    // reported, and the caller's own write is then checked separately.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  CRegistryParamSource m_source;
};

std::unique_ptr<TestParamStore> MakeRegistryStore() { return std::make_unique<RegistryParamStore>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(InRegistry, DynamicsTest, testing::Values(&MakeRegistryStore));

/*
 * Gives the dynamics tests an in-memory parameter source. Each write goes to a CMemoryParamSource
 * under the blocks' root joined with the subkey. The "InMemory" instance hands every DynamicsTest
 * a fresh store through MakeMemoryStore.
 */
#include <string>

#include "memory_param_source.h"
#include "process_block.h"
#include "test_param_store.h"

namespace {

class MemoryParamStore : public TestParamStore {
 public:
  // The registry type argument is dropped here; only the bytes and their size reach the memory
  // source.
  void SetValue(const wchar_t* subkey, const wchar_t* name, uint32_t, const void* data, uint32_t size) override {
    m_source.SetValue(Path(subkey).c_str(), name, data, size);
  }
  void CreateSubkey(const wchar_t* subkey) override { m_source.CreateKey(Path(subkey).c_str()); }
  const CParamSource& Source() const override { return m_source; }

 private:
  static std::wstring Path(const wchar_t* subkey) { return std::wstring(kDistVoxParamRoot) + L"\\" + subkey; }
  CMemoryParamSource m_source;
};

std::unique_ptr<TestParamStore> MakeMemoryStore() { return std::make_unique<MemoryParamStore>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(InMemory, DynamicsTest, testing::Values(&MakeMemoryStore));

// Block parameters written for a test under the blocks' root, in memory or
// in the registry of the test's prefix; the dynamics tests run on both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "param_source.h"

// The registry's value types, as the tests write them.
constexpr uint32_t kTypeSz = 1;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
constexpr uint32_t kTypeQword = 11;

class TestParamStore {
 public:
  virtual ~TestParamStore() = default;
  // Writes under root\subkey, creating it.
  virtual void SetValue(const wchar_t* subkey, const wchar_t* name, uint32_t type, const void* data,
                        uint32_t size) = 0;
  virtual void CreateSubkey(const wchar_t* subkey) = 0;
  virtual const CParamSource& Source() const = 0;

  void SetDword(const wchar_t* subkey, const wchar_t* name, int32_t value) {
    SetValue(subkey, name, kTypeDword, &value, sizeof value);
  }
};

using TestParamStoreFactory = std::unique_ptr<TestParamStore> (*)();

class DynamicsTest : public testing::TestWithParam<TestParamStoreFactory> {
 protected:
  void SetUp() override { store = GetParam()(); }
  void TearDown() override { store.reset(); }

  std::unique_ptr<TestParamStore> store;
};

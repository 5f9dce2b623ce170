/*
 * Drives CVXMemoryPropertyStore through its own setters and through its IPropertyStore methods, on
 * a fresh object from vxcom::CreateObject for each test, which TearDown releases. The tests cover
 * copying of strings, keys told apart by both format ID and pid, VT_EMPTY for absent keys, key
 * order by first set, and Remove. A seeded random run is also compared against a std::map model.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "memory_property_store.h"

namespace {

// Two format IDs, so the same pid in the other set must be a separate entry.
constexpr GUID kSet = {0x5e7a0000, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr GUID kOtherSet = {0x5e7a0000, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};

class PropertyStore : public ::testing::Test {
 protected:
  void TearDown() override { m_store->Release(); }
  CVXComObject<CVXMemoryPropertyStore>* m_store = vxcom::CreateObject<CVXMemoryPropertyStore>();
};

TEST_F(PropertyStore, KeepsUInt32AndStringValuesByKey) {
  wchar_t text[] = L"Speakers";
  ASSERT_EQ(m_store->SetUInt32({kSet, 5}, 7), S_OK);
  ASSERT_EQ(m_store->SetString({kSet, 6}, text), S_OK);
  ASSERT_EQ(m_store->SetUInt32({kOtherSet, 5}, 9), S_OK);
  text[0] = L'X';  // the store holds its own copy

  PROPVARIANT v;
  ASSERT_EQ(m_store->GetValue({kSet, 5}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 7u);
  ASSERT_EQ(m_store->GetValue({kOtherSet, 5}, &v), S_OK);
  EXPECT_EQ(v.ulVal, 9u);
  ASSERT_EQ(m_store->GetValue({kSet, 6}, &v), S_OK);
  ASSERT_EQ(v.vt, VT_LPWSTR);
  EXPECT_STREQ(v.pwszVal, L"Speakers");
  // Only the string copy owns memory, so it alone is cleared; the VT_UI4 results need no clearing.
  PropVariantClear(&v);
}

TEST_F(PropertyStore, MissingKeyGivesEmptyValue) {
  PROPVARIANT v;
  // A non-empty vt beforehand shows that GetValue overwrites it for a missing key.
  v.vt = VT_UI4;
  EXPECT_EQ(m_store->GetValue({kSet, 1}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(m_store->GetValue({kSet, 1}, nullptr), E_POINTER);
}

TEST_F(PropertyStore, OverwriteKeepsTheKeysOrderAndRemoveDropsIt) {
  m_store->SetUInt32({kSet, 1}, 1);
  m_store->SetUInt32({kSet, 2}, 2);
  // Setting an existing key with another type replaces the value in place: the count stays 2 and
  // pid 1 keeps index 0. GetAt(2) is one past the end.
  m_store->SetString({kSet, 1}, L"now a string");
  DWORD count = 0;
  ASSERT_EQ(m_store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  PROPERTYKEY key;
  ASSERT_EQ(m_store->GetAt(0, &key), S_OK);
  EXPECT_EQ(key.pid, 1u);
  EXPECT_EQ(m_store->GetAt(2, &key), E_INVALIDARG);
  EXPECT_TRUE(m_store->Remove({kSet, 1}));
  EXPECT_FALSE(m_store->Remove({kSet, 1}));
  ASSERT_EQ(m_store->GetAt(0, &key), S_OK);
  EXPECT_EQ(key.pid, 2u);
}

TEST_F(PropertyStore, IsReachedAsIPropertyStore) {
  IPropertyStore* store = nullptr;
  ASSERT_EQ(m_store->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
  EXPECT_EQ(store, static_cast<IPropertyStore*>(m_store));
  EXPECT_EQ(store->Commit(), S_OK);
  store->Release();
}

// Random sets, overwrites and removals against a plain map.
TEST_F(PropertyStore, RandomOperationsMatchAModel) {
  // A fixed seed means a failure repeats the same 400 steps. Only six pids, so overwrites and
  // removals of both present and absent keys happen often.
  std::mt19937 rng(20261216);
  std::map<DWORD, std::wstring> model;  // pid -> "u:<n>" or "s:<text>"
  for (int i = 0; i < 400; ++i) {
    DWORD pid = rng() % 6;
    switch (rng() % 3) {
      case 0: {
        uint32_t n = rng();
        m_store->SetUInt32({kSet, pid}, n);
        model[pid] = L"u:" + std::to_wstring(n);
        break;
      }
      case 1: {
        // A string of 0 to 7 copies of one letter, so the empty string is included.
        std::wstring text(rng() % 8, static_cast<wchar_t>(L'a' + rng() % 26));
        m_store->SetString({kSet, pid}, text.c_str());
        model[pid] = L"s:" + text;
        break;
      }
      default:
        // Remove must return true exactly when the model held the pid.
        EXPECT_EQ(m_store->Remove({kSet, pid}), model.erase(pid) == 1);
    }
  }
  DWORD count = 0;
  m_store->GetCount(&count);
  ASSERT_EQ(count, model.size());
  for (DWORD pid = 0; pid < 6; ++pid) {
    PROPVARIANT v;
    ASSERT_EQ(m_store->GetValue({kSet, pid}, &v), S_OK);
    // Encodes the value as the model does. An absent key comes back as VT_EMPTY and therefore as
    // the empty string.
    std::wstring seen = v.vt == VT_UI4 ? L"u:" + std::to_wstring(v.ulVal)
                        : v.vt == VT_LPWSTR ? L"s:" + std::wstring(v.pwszVal)
                                            : L"";
    PropVariantClear(&v);
    auto it = model.find(pid);
    EXPECT_EQ(seen, it == model.end() ? L"" : it->second) << pid;
  }
}

}  // namespace

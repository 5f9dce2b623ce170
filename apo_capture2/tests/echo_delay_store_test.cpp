/*
 * These tests store left and right echo delays under a per-device key in the user's registry tree,
 * then check what LoadStoredEchoDelays and SaveStoredEchoDelays make of them. Each delay restores
 * alone when in range, which is 100 to 1000 in these cases, and otherwise comes back as 200. A
 * save happens only when both delays are in range. SetUp and TearDown delete the device tree, so
 * every test starts with no stored value.
 */
#include "echo_delay_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "apo_ctrl_key.h"

namespace {

// The backslashes in this id become nested registry keys, which the save test checks one level
// down.
const std::wstring kDevice = L"HDAUDIO\\FUNC_01&VEN_TEST\\4&vxtest&0&0001";

// Deletes the whole HDAUDIO subtree that the id's first component creates, so no earlier value
// survives.
void DeleteDeviceKeys() { RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kApoCtrlKeyPath) + L"\\HDAUDIO").c_str()); }

// Writes a value of any type and size, so tests can store data the loader must reject.
void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = CreateApoCtrlUserKey(kDevice.c_str());
  // ASSERT_NE needs a void function, which is why StoreRaw returns nothing.
  ASSERT_NE(key, nullptr);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void Store(DWORD left, DWORD right) {
  StoreRaw(L"WCDelayLeft", REG_DWORD, &left, 4);
  StoreRaw(L"WCDelayRight", REG_DWORD, &right, 4);
}

// Reads a value through the same key helpers the store uses. It returns false when the device key
// is missing or the dword query fails.
bool Stored(const wchar_t* name, DWORD* value) {
  HKEY key = OpenApoCtrlUserKey(kDevice.c_str());
  if (key == nullptr) return false;
  const bool ok = QueryApoCtrlDword(key, name, value);
  RegCloseKey(key);
  return ok;
}

class EchoDelayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteDeviceKeys(); }
  void TearDown() override { DeleteDeviceKeys(); }
};

}  // namespace

TEST_F(EchoDelayStoreTest, RestoredWithinRangeElseTheDefault) {
  const struct {
    DWORD left, right;
    int expectLeft, expectRight;
  } cases[] = {{150, 900, 150, 900}, {100, 1000, 100, 1000}, {99, 1001, 200, 200},
               {50, 300, 200, 300},  {0, 0xFFFFFFFF, 200, 200}};
  for (const auto& c : cases) {
    Store(c.left, c.right);
    int left = -1, right = -1;
    LoadStoredEchoDelays(kDevice, &left, &right);
    EXPECT_EQ(left, c.expectLeft) << c.left;
    EXPECT_EQ(right, c.expectRight) << c.right;
  }
}

TEST_F(EchoDelayStoreTest, MissingDeviceKeyOrIdOrWrongTypeGivesTheDefault) {
  int left = -1, right = -1;
  LoadStoredEchoDelays(kDevice, &left, &right);
  EXPECT_EQ(left, 200);
  EXPECT_EQ(right, 200);
  Store(150, 150);
  LoadStoredEchoDelays(L"", &left, &right);
  EXPECT_EQ(left, 200) << "no instance id";
  // The first byte is 150 and the rest are zero, so four of them read as the dword 150 on a
  // little-endian machine.
  const uint8_t eight[8] = {150};
  StoreRaw(L"WCDelayLeft", REG_BINARY, eight, 4);
  StoreRaw(L"WCDelayRight", REG_DWORD, eight, 4);
  LoadStoredEchoDelays(kDevice, &left, &right);
  EXPECT_EQ(left, 200) << "binary data is not a stored delay";
  EXPECT_EQ(right, 150);
}

TEST_F(EchoDelayStoreTest, SavedOnlyWhenBothAreWithinRangeUnderNestedKeys) {
  SaveStoredEchoDelays(kDevice, 50, 300);
  DWORD v = 0;
  // The left value of 50 is out of range, so neither value is written.
  EXPECT_FALSE(Stored(L"WCDelayLeft", &v)) << "a measured 50 prevents saving both";
  EXPECT_FALSE(Stored(L"WCDelayRight", &v));
  SaveStoredEchoDelays(kDevice, 150, 900);
  ASSERT_TRUE(Stored(L"WCDelayLeft", &v));
  EXPECT_EQ(v, 150u);
  ASSERT_TRUE(Stored(L"WCDelayRight", &v));
  EXPECT_EQ(v, 900u);
  HKEY nested = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kApoCtrlKeyPath) + L"\\HDAUDIO\\FUNC_01&VEN_TEST").c_str(),
                          0, KEY_READ | KEY_WOW64_64KEY, &nested),
            ERROR_SUCCESS)
      << "each backslash of the id makes a key";
  RegCloseKey(nested);
  SaveStoredEchoDelays(kDevice, 1001, 500);
  ASSERT_TRUE(Stored(L"WCDelayRight", &v));
  EXPECT_EQ(v, 900u) << "an out-of-range pair leaves the stored one";
}

TEST_F(EchoDelayStoreTest, RandomStoredValuesRestoreWithinRangeSeeded) {
  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i) {
    // About a third of the left values are full 32-bit numbers. Cast to int, these can be
    // negative, and the expectation defers to EchoDelayInRange.
    const DWORD left = rng() % 3 == 0 ? rng() : rng() % 1200;
    const DWORD right = rng() % 1200;
    Store(left, right);
    int l = 0, r = 0;
    LoadStoredEchoDelays(kDevice, &l, &r);
    EXPECT_EQ(l, EchoDelayInRange(static_cast<int>(left)) ? static_cast<int>(left) : 200);
    EXPECT_EQ(r, EchoDelayInRange(static_cast<int>(right)) ? static_cast<int>(right) : 200);
  }
}

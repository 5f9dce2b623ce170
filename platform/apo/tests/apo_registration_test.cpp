/*
 * Checks the registry entries the APO layer writes and removes. RegisterAPO and UnregisterAPO
 * handle the gain APO's properties under HKEY_LOCAL_MACHINE. RegisterApoServer and
 * UnregisterApoServer handle the whole server, whose AppID and class keys go under
 * HKEY_CLASSES_ROOT. Each test starts and ends with both removed, and the helpers read keys and
 * values back with the plain registry calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "apo_registration.h"
#include "gain_apo.h"

namespace {

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring String(const std::wstring& path, const wchar_t* name) {
  wchar_t data[512];
  DWORD size = sizeof(data);
  // A value that is missing or is not a string reads as "<missing>", so a test can assert absence
  // with the same comparison.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

DWORD Dword(const std::wstring& path, const wchar_t* name) {
  // The read's result is ignored; on failure the preset value is returned, which equals none of
  // the expected numbers, so a missing value still fails the check.
  DWORD value = 0xDEAD, size = sizeof(value);
  RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

const std::wstring kClassKey = L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}";

class ApoRegistration : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Runs both before and after each test, so entries left by an earlier failed run cannot make a
  // key look written or removed.
  static void Clean() {
    UnregisterAPO(CLSID_VXGainApo);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str());
  }
};

TEST_F(ApoRegistration, WritesEveryPropertyUnderTheClassKey) {
  std::wstring key = ApoRegistrationKey(CLSID_VXGainApo);
  EXPECT_EQ(key,
            L"SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}");
  ASSERT_EQ(RegisterAPO(&kGainApoRegProperties), S_OK);
  EXPECT_EQ(String(key, L"FriendlyName"), L"CVXGainApo");
  EXPECT_EQ(String(key, L"Copyright"), L"Test APO of the APO layer");
  // Flags 15 is APO_FLAG_INPLACE | APO_FLAG_DEFAULT as given in kGainApoRegProperties, and
  // MaxInstances is the all-ones count given there.
  struct {
    const wchar_t* name;
    DWORD value;
  } numbers[] = {{L"MajorVersion", 1},        {L"MinorVersion", 0},         {L"Flags", 15},
                 {L"MinInputConnections", 1}, {L"MaxInputConnections", 1},  {L"MinOutputConnections", 1},
                 {L"MaxOutputConnections", 1}, {L"MaxInstances", 0xFFFFFFFF}, {L"NumAPOInterfaces", 1}};
  for (const auto& n : numbers) EXPECT_EQ(Dword(key, n.name), n.value) << n.name;
  EXPECT_EQ(String(key, L"APOInterface0"), L"{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}");
  // Only one interface is listed, so no second entry is written.
  EXPECT_EQ(String(key, L"APOInterface1"), L"<missing>");

  ASSERT_EQ(UnregisterAPO(CLSID_VXGainApo), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
  // Removing one APO deletes only its own key and keeps the shared parent; a second removal of the
  // absent key still returns S_OK.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kApoRegistrationKey));
  EXPECT_EQ(UnregisterAPO(CLSID_VXGainApo), S_OK);
}

TEST_F(ApoRegistration, AServerWhoseTypeLibraryCannotLoadLeavesNoEntryBehind) {
  // This test program carries no type library, so the last step fails.
  HRESULT hr = RegisterApoServer(kGainApoRegProperties, GainApoServer());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kGainApoAppId));
}

TEST_F(ApoRegistration, ServerWithoutTypeLibraryRegistersAndUnregistersWhole) {
  vxcom::ServerRegistration server = GainApoServer();
  // GainApoServer asks for a type library; turning that off lets registration finish in this test
  // program.
  server.typeLibrary = false;
  ASSERT_EQ(RegisterApoServer(kGainApoRegProperties, server), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo)));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"));
  ASSERT_EQ(UnregisterApoServer(CLSID_VXGainApo, server), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  // The shared CLSID root is written with NoRemove, so unregistering leaves it in place.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
}

}  // namespace

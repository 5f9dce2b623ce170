/*
 * Exercises vxcom::RegisterServer and UnregisterServer on scripts of registry rows written under a
 * test key in HKEY_CURRENT_USER, along with the text helpers ExpandReplacements and GuidString.
 * Each row names a key and a KeyMode, and may add a value name and data. %NAME% markers in key
 * paths and data are filled from the server's replacement list, and %MODULE% gives ModulePath().
 * The fixture deletes the whole test tree before and after each test, so every test starts from an
 * empty root. The tests read keys and string values back and check the registry's end state,
 * including what a failed registration leaves behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "com_module.h"
#include "com_registration.h"

namespace {

// Every row and helper path lies under this root, so RegDeleteTreeW on it clears everything a test
// wrote.
constexpr wchar_t kBase[] = L"Software\\VXComKitTest";

std::wstring Path(const wchar_t* sub) { return std::wstring(kBase) + L"\\" + sub; }

bool KeyExists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The string value, or "<missing>".
std::wstring Value(const std::wstring& path, const wchar_t* name) {
  // A value larger than this buffer also makes RegGetValueW fail, and it then reads as "<missing>"
  // too.
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

void SetValue(const std::wstring& path, const wchar_t* name, const wchar_t* value) {
  // The size includes the terminating null, which REG_SZ data carries.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, REG_SZ, value,
                            static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class Registration : public ::testing::Test {
 protected:
  // Deleting before each test as well as after also clears what an aborted earlier run left. The
  // result is ignored because the tree is usually absent.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
};

// The shape of an in-process server's scripts: an AppID script and a class
// script, under a test root instead of HKCR.
const vxcom::RegRow kAppIdRows[] = {
    {L"Software\\VXComKitTest\\AppID", vxcom::KeyMode::NoRemove},
    {L"Software\\VXComKitTest\\AppID\\%APPID%", vxcom::KeyMode::Normal, nullptr, L"KitTest"},
    {L"Software\\VXComKitTest\\AppID\\KitTest.DLL", vxcom::KeyMode::Normal, L"AppID", L"%APPID%"},
};
// The class key appears in two rows: ForceRemove with its default value, then Normal with AppID.
// The test expects both values, so the second row adds to the key the first one wrote instead of
// clearing it again.
const vxcom::RegRow kClassRows[] = {
    {L"Software\\VXComKitTest\\CLSID", vxcom::KeyMode::NoRemove},
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}", vxcom::KeyMode::ForceRemove, nullptr,
     L"KitTest Class"},
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}", vxcom::KeyMode::Normal, L"AppID",
     L"%APPID%"},
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}\\InprocServer32",
     vxcom::KeyMode::Normal, nullptr, L"%MODULE%"},
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}\\InprocServer32",
     vxcom::KeyMode::Normal, L"ThreadingModel", L"Both"},
};
// The AppID script runs first, then the class script, both under HKEY_CURRENT_USER.
const vxcom::RegScript kScripts[] = {{HKEY_CURRENT_USER, kAppIdRows}, {HKEY_CURRENT_USER, kClassRows}};
const wchar_t kClassKey[] = L"CLSID\\{C1A55000-0000-0000-0000-000000000001}";

// Only APPID is listed, yet the tests expect %MODULE% to expand to ModulePath().
vxcom::ServerRegistration Server(std::span<const vxcom::RegScript> scripts = kScripts) {
  vxcom::ServerRegistration server;
  server.scripts = scripts;
  server.replacements = {{L"APPID", L"{A991D000-0000-0000-0000-0000000000AA}"}};
  return server;
}

TEST_F(Registration, WritesEveryRowWithReplacements) {
  ASSERT_EQ(vxcom::RegisterServer(Server()), S_OK);
  EXPECT_EQ(Value(Path(L"AppID\\{A991D000-0000-0000-0000-0000000000AA}"), nullptr), L"KitTest");
  EXPECT_EQ(Value(Path(L"AppID\\KitTest.DLL"), L"AppID"), L"{A991D000-0000-0000-0000-0000000000AA}");
  EXPECT_EQ(Value(Path(kClassKey), nullptr), L"KitTest Class");
  EXPECT_EQ(Value(Path(kClassKey), L"AppID"), L"{A991D000-0000-0000-0000-0000000000AA}");
  std::wstring inproc = Path(kClassKey) + L"\\InprocServer32";
  EXPECT_EQ(Value(inproc, nullptr), vxcom::ModulePath());
  EXPECT_EQ(Value(inproc, L"ThreadingModel"), L"Both");
}

// Shows both modes on existing content. The ForceRemove class key loses its subkey Stale before it
// is written, while the Normal key KitTest.DLL keeps a value the script never names.
TEST_F(Registration, ForceRemoveClearsTheOldKeyAndNormalKeysKeepTheirContent) {
  SetValue(Path(kClassKey) + L"\\Stale", nullptr, L"old");
  SetValue(Path(L"AppID\\KitTest.DLL"), L"Other", L"kept");
  ASSERT_EQ(vxcom::RegisterServer(Server()), S_OK);
  EXPECT_FALSE(KeyExists(Path(kClassKey) + L"\\Stale"));
  EXPECT_EQ(Value(Path(L"AppID\\KitTest.DLL"), L"Other"), L"kept");
}

// NoRemove keys survive unregistration, and so does a sibling the scripts never name. Every other
// key the rows wrote, whether ForceRemove or Normal, is deleted.
TEST_F(Registration, UnregisterKeepsNoRemoveKeysOnly) {
  SetValue(Path(L"CLSID\\{OTHER}"), nullptr, L"another server");
  ASSERT_EQ(vxcom::RegisterServer(Server()), S_OK);
  ASSERT_EQ(vxcom::UnregisterServer(Server()), S_OK);
  EXPECT_TRUE(KeyExists(Path(L"AppID")));
  EXPECT_TRUE(KeyExists(Path(L"CLSID")));
  EXPECT_EQ(Value(Path(L"CLSID\\{OTHER}"), nullptr), L"another server");
  EXPECT_FALSE(KeyExists(Path(kClassKey)));
  EXPECT_FALSE(KeyExists(Path(L"AppID\\{A991D000-0000-0000-0000-0000000000AA}")));
  EXPECT_FALSE(KeyExists(Path(L"AppID\\KitTest.DLL")));
  // Removing what is already gone is no failure.
  EXPECT_EQ(vxcom::UnregisterServer(Server()), S_OK);
}

// A key name longer than the registry allows makes its row fail.
const std::wstring kTooLong = std::wstring(L"Software\\VXComKitTest\\CLSID\\") + std::wstring(300, L'x');
// The second row has only a path, so it creates InprocServer32 with no value. The third row fails,
// and the tests check what is undone.
const vxcom::RegRow kFailingRows[] = {
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}", vxcom::KeyMode::ForceRemove, nullptr,
     L"KitTest Class"},
    {L"Software\\VXComKitTest\\CLSID\\{C1A55000-0000-0000-0000-000000000001}\\InprocServer32"},
    {kTooLong.c_str(), vxcom::KeyMode::Normal, nullptr, L"never"},
};

// Undo follows what this registration created, not the row modes. AppID was new, so it goes
// although it is NoRemove, while CLSID existed before and keeps its value.
TEST_F(Registration, AFailedStepUndoesEveryKeyItWroteAndKeepsWhatWasThere) {
  SetValue(Path(L"CLSID"), L"Before", L"untouched");
  const vxcom::RegScript scripts[] = {{HKEY_CURRENT_USER, kAppIdRows}, {HKEY_CURRENT_USER, kFailingRows}};
  EXPECT_TRUE(FAILED(vxcom::RegisterServer(Server(scripts))));
  EXPECT_FALSE(KeyExists(Path(L"AppID")));  // created by this registration, so removed although NoRemove
  EXPECT_FALSE(KeyExists(Path(kClassKey)));
  EXPECT_EQ(Value(Path(L"CLSID"), L"Before"), L"untouched");
}

// With failureIgnored the run carries on. The failing script's own keys are rolled back, the
// script after it still writes, and the overall result is S_OK.
TEST_F(Registration, AScriptWhoseFailureIsIgnoredIsUndoneAlone) {
  vxcom::RegScript failing{HKEY_CURRENT_USER, kFailingRows};
  failing.failureIgnored = true;
  const vxcom::RegScript scripts[] = {failing, {HKEY_CURRENT_USER, kAppIdRows}};
  EXPECT_EQ(vxcom::RegisterServer(Server(scripts)), S_OK);
  EXPECT_FALSE(KeyExists(Path(kClassKey)));
  EXPECT_EQ(Value(Path(L"AppID\\{A991D000-0000-0000-0000-0000000000AA}"), nullptr), L"KitTest");
}

// typeLibrary asks RegisterServer to register a type library as well. With none present that step
// fails, and the keys the scripts wrote must be removed.
TEST_F(Registration, AMissingTypeLibraryUndoesTheScripts) {
  // This test program carries no type library.
  vxcom::ServerRegistration server = Server();
  server.typeLibrary = true;
  EXPECT_TRUE(FAILED(vxcom::RegisterServer(server)));
  EXPECT_FALSE(KeyExists(Path(kClassKey)));
  EXPECT_FALSE(KeyExists(Path(L"AppID")));
}

// Traces: "x%A%y%A%" replaces each occurrence. "%B%" and "%a%" stay as they are, since B is
// unlisted and the match is case-sensitive. "100%" has no closing mark. In "%%A%" the empty name
// between the first two marks is not listed, so only the first % is kept as text and scanning
// restarts at the second, giving "%1".
TEST(Replacements, OnlyListedNamesAreReplaced) {
  const vxcom::Replacement list[] = {{L"A", L"1"}, {L"MODULE", L"C:\\x.dll"}};
  struct Case {
    const wchar_t* text;
    const wchar_t* expanded;
  } cases[] = {
      {L"%A%", L"1"},         {L"x%A%y%A%", L"x1y1"},  {L"%MODULE%", L"C:\\x.dll"}, {L"%B%", L"%B%"},
      {L"100%", L"100%"},     {L"%%A%", L"%1"},        {L"", L""},                  {L"%a%", L"%a%"},
  };
  for (const Case& c : cases) EXPECT_EQ(vxcom::ExpandReplacements(c.text, list), c.expanded) << c.text;
}

// Braced, upper-case hex in 8-4-4-4-12 groups, the form the class key paths above use.
TEST(GuidString, BracedUpperCase) {
  const GUID g = {0x9703ddca, 0xc3e4, 0x45c9, {0x93, 0xe6, 0x6d, 0x6b, 0xb9, 0x61, 0xe9, 0x3e}};
  EXPECT_EQ(vxcom::GuidString(g), L"{9703DDCA-C3E4-45C9-93E6-6D6BB961E93E}");
}

}  // namespace

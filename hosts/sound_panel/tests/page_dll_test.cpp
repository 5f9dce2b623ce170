// The page DLLs as the Sound control panel loads them: registration through
// Wine's regsvr32, the class through DllGetClassObject, the module's unload
// answer, and the shell methods' edge cases.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "export_failure_checks.h"
#include "fx_property_keys.h"
#include "memory_property_store.h"
#include "service_fixture.h"
#include "sound_panel.h"

namespace {

// The page classes the tests create; the key texts below spell the same identifiers in the
// registry's form, and their lower-case groups still match because registry key names are
// case-insensitive.
constexpr CLSID kMicPageClass = {0xE45A8717, 0xEDCD, 0x4CBE, {0x81, 0xDB, 0xC6, 0x04, 0x62, 0x71, 0x0C, 0x68}};
constexpr CLSID kSpeakerPageClass = {0x062FB584, 0x32B4, 0x4C6A, {0xA4, 0x6B, 0x2B, 0x45, 0xFD, 0xB3, 0xB1, 0x48}};
const wchar_t kMicClassKey[] = L"CLSID\\{E45A8717-EDCD-4cbe-81DB-C60462710C68}";
const wchar_t kSpeakerClassKey[] = L"CLSID\\{062FB584-32B4-4c6a-A46B-2B45FDB3B148}";
// The deliverables of this build: the speaker page ships x86 only, and the
// x64 build holds it under a test name.
#ifdef _WIN64
const char kMicPageDll[] = "VXZLCapPage64.dll";
const char kSpeakerPageDll[] = "VXZLRenPageTest64.dll";
#else
const char kMicPageDll[] = "VXZLCapPage.dll";
const char kSpeakerPageDll[] = "VXZLRenPage.dll";
#endif

// Widens each char by its value, which is right only for ASCII text such as the file names used
// here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Here(const char* name) { return Wide(ProgramFolder() + name); }

// Any failure to open the key for reading, not only its absence, reads as missing.
bool KeyExists(const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The value's text, or "<none>".
std::wstring Value(const wchar_t* path, const wchar_t* name) {
  wchar_t buf[512];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"<none>";
  return buf;
}

DWORD Regsvr32(const std::string& arguments) {
  DWORD code = 0;
  // /s keeps regsvr32 from showing its message box, so the run needs nobody at the screen; the
  // tests take an exit code of 0 as success.
  RunProgram("regsvr32.exe /s " + arguments, 60000, &code);
  return code;
}

// A store for the page's parameters: the features key set to the given mask, and a second key,
// given by its literal identifier and index 5, set to 0. The tests treat the returned object as
// holding one reference, which they release at their end.
CVXMemoryPropertyStore* FxStore(const PROPERTYKEY& features, uint32_t mask) {
  auto* fx = vxcom::CreateObject<CVXMemoryPropertyStore>();
  fx->SetUInt32(features, mask);
  fx->SetUInt32({{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5}, 0);
  return fx;
}

// The count Release reports after a balanced AddRef equals the count before the call: an object
// held once goes to 2, and Release returns 1.
ULONG RefsOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(PageDll, Regsvr32WritesBothScriptsAndTheTypeLibraryAndRemovesThem) {
  const std::string dll = Quoted(ProgramFolder() + kMicPageDll);
  ASSERT_EQ(Regsvr32(dll), 0u);
  std::wstring module = Value((std::wstring(kMicClassKey) + L"\\InprocServer32").c_str(), nullptr);
  EXPECT_NE(module.find(Wide(kMicPageDll)), std::wstring::npos) << module;
  EXPECT_EQ(Value((std::wstring(kMicClassKey) + L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(Value(kMicClassKey, nullptr), L"VXAudioPropPage Class");
  EXPECT_EQ(Value(kMicClassKey, L"AppID"), L"");
  EXPECT_EQ(Value((std::wstring(kMicClassKey) + L"\\TypeLib").c_str(), nullptr),
            L"{015D7A85-5053-4d78-B8A6-DE2F7C1EFA5A}");
  EXPECT_TRUE(KeyExists((std::wstring(kMicClassKey) + L"\\Programmable").c_str()));
  EXPECT_EQ(Value(L"CplExt.VXAudioPropPage\\CurVer", nullptr), L"CplExt.VXAudioPropPage.1");
  // The AppID entry is named VXZLCapPage.DLL on both builds, not after the 64-bit file name.
  EXPECT_EQ(Value(L"AppID\\VXZLCapPage.DLL", L"AppID"), L"{35381D00-63D0-49BC-B2FA-546C4A1DFE88}");
  EXPECT_EQ(Value(L"AppID\\{35381D00-63D0-49BC-B2FA-546C4A1DFE88}", nullptr), L"VXWSECap");
  EXPECT_TRUE(KeyExists(L"TypeLib\\{015D7A85-5053-4D78-B8A6-DE2F7C1EFA5A}"));

  ASSERT_EQ(Regsvr32("/u " + dll), 0u);
  EXPECT_FALSE(KeyExists(kMicClassKey));
  EXPECT_FALSE(KeyExists(L"CplExt.VXAudioPropPage"));
  EXPECT_FALSE(KeyExists(L"CplExt.VXAudioPropPage.1"));
  EXPECT_FALSE(KeyExists(L"AppID\\VXZLCapPage.DLL"));
  EXPECT_FALSE(KeyExists(L"TypeLib\\{015D7A85-5053-4D78-B8A6-DE2F7C1EFA5A}"));
  // Unregistering removes only the DLL's own keys; the shared AppID and CLSID roots must survive.
  EXPECT_TRUE(KeyExists(L"AppID"));
  EXPECT_TRUE(KeyExists(L"CLSID"));
}

TEST(PageDll, SpeakerPageRegistersItsOwnIdentifiersAndRemovesThem) {
  const std::string dll = Quoted(ProgramFolder() + kSpeakerPageDll);
  const std::wstring classKey = kSpeakerClassKey;
  ASSERT_EQ(Regsvr32(dll), 0u);
  std::wstring module = Value((classKey + L"\\InprocServer32").c_str(), nullptr);
  EXPECT_NE(module.find(Wide(kSpeakerPageDll)), std::wstring::npos) << module;
  EXPECT_EQ(Value((classKey + L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(Value(classKey.c_str(), L"AppID"), L"");
  EXPECT_EQ(Value((classKey + L"\\TypeLib").c_str(), nullptr), L"{8FCA9774-7A96-4647-A2B3-1417C812869B}");
  // The speaker DLL registers the same ProgID as the microphone page, but points it at its own
  // class.
  EXPECT_EQ(Value(L"CplExt.VXAudioPropPage\\CLSID", nullptr), L"{062FB584-32B4-4c6a-A46B-2B45FDB3B148}");
  EXPECT_EQ(Value(L"AppID\\VXZLRenPage.DLL", L"AppID"), L"{35381D00-63D0-49BC-B2FA-546C4A1DFE88}");
  EXPECT_EQ(Value(L"AppID\\{35381D00-63D0-49BC-B2FA-546C4A1DFE88}", nullptr), L"VXZLRenPage");
  EXPECT_TRUE(KeyExists(L"TypeLib\\{8FCA9774-7A96-4647-A2B3-1417C812869B}"));
  // Holds only while nothing has left the microphone page registered, as the previous test's /u
  // does.
  EXPECT_FALSE(KeyExists(L"AppID\\VXZLCapPage.DLL"));

  ASSERT_EQ(Regsvr32("/u " + dll), 0u);
  EXPECT_FALSE(KeyExists(classKey.c_str()));
  EXPECT_FALSE(KeyExists(L"CplExt.VXAudioPropPage"));
  EXPECT_FALSE(KeyExists(L"AppID\\VXZLRenPage.DLL"));
  EXPECT_FALSE(KeyExists(L"TypeLib\\{8FCA9774-7A96-4647-A2B3-1417C812869B}"));
}

TEST(PageDll, ShellMethodsAndTheUnloadAnswer) {
  CVXSoundPanel panel;
  ASSERT_TRUE(panel.Load(Here(kMicPageDll)));
  // With the DLL loaded and no object made, the module may unload; a live object turns the answer
  // to S_FALSE.
  EXPECT_EQ(panel.CanUnloadNow(), S_OK);
  ASSERT_EQ(panel.CreateExtension(kMicPageClass), S_OK);
  EXPECT_EQ(panel.CanUnloadNow(), S_FALSE);
  IShellPropSheetExt* ext = panel.Extension();
  // AddPages with no callback is refused, ReplacePage declines, and Initialize accepts all-null
  // arguments.
  EXPECT_EQ(ext->AddPages(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(ext->ReplacePage(0, nullptr, 0), S_FALSE);
  IShellExtInit* init = nullptr;
  ASSERT_EQ(ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
  init->Release();
  IDispatch* dispatch = nullptr;
  EXPECT_EQ(ext->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  if (dispatch) dispatch->Release();
  panel.ReleaseExtension();
  EXPECT_EQ(panel.CanUnloadNow(), S_OK);
}

TEST(PageDll, RefusedPageIsDeletedAndTheStoreReleasedWithTheObject) {
  // The capture record is written before the DLL is loaded, so it is in place when the object is
  // created and asked for pages.
  StoreRecordDirectly([] {
    CaptureSettingsRecord r{};
    r.magic = VX_FILTERS_MAGIC;
    r.features = 0x1F;
    return r;
  }());
  CVXSoundPanel panel;
  ASSERT_TRUE(panel.Load(Here(kMicPageDll)));
  ASSERT_EQ(panel.CreateExtension(kMicPageClass), S_OK);
  auto* fx = FxStore(PKEY_VXCapture_Features, 0x1F);
  const ULONG objectRefs = RefsOf(panel.Extension());
  // With this record and store, AddPages fails and creates no page. The object's count is the same
  // before and after the call, so nothing refused keeps a reference to it.
  EXPECT_EQ(panel.AddPages(fx, L"{endpoint}", false), E_FAIL);
  EXPECT_EQ(panel.PageCount(), 0u);
  EXPECT_EQ(RefsOf(panel.Extension()), objectRefs);
  EXPECT_EQ(RefsOf(fx), 2u);  // the object's copy holds one
  panel.ReleaseExtension();
  // Destroying the object drops its copy of the store, which leaves only this test's reference.
  EXPECT_EQ(RefsOf(fx), 1u);
  EXPECT_EQ(panel.CanUnloadNow(), S_OK);
  fx->Release();
}

// One object serves one dialog: a second AddPages adds nothing and leaves the
// first call's parameters, which its page reads, as they were.
TEST(PageDll, SecondAddPagesOnOneObjectIsRefused) {
  auto* fx = FxStore(PKEY_VXCapture_Features, 0x1F);
  auto* other = FxStore(PKEY_VXCapture_Features, 0x1F);
  {
    CVXSoundPanel panel;
    ASSERT_TRUE(panel.Load(Here(kMicPageDll)));
    ASSERT_EQ(panel.CreateExtension(kMicPageClass), S_OK);
    ASSERT_EQ(panel.AddPages(fx, L"{endpoint}"), S_OK);
    const ULONG objectRefs = RefsOf(panel.Extension());
    EXPECT_EQ(panel.AddPages(other, L"{other endpoint}"), E_UNEXPECTED);
    EXPECT_EQ(panel.PageCount(), 1u);
    EXPECT_EQ(RefsOf(panel.Extension()), objectRefs);
    EXPECT_EQ(RefsOf(fx), 2u) << "the first call's copy keeps its store";
    EXPECT_EQ(RefsOf(other), 1u) << "the second call's store is not taken";
  }
  // Once the panel is destroyed at the closing brace, the object and its page no longer hold the
  // first store.
  EXPECT_EQ(RefsOf(fx), 1u);
  fx->Release();
  other->Release();
}

TEST(PageDll, ShownPageKeepsTheModuleUntilTheSheetCloses) {
  CVXSoundPanel panel;
  ASSERT_TRUE(panel.Load(Here(kMicPageDll)));
  ASSERT_EQ(panel.CreateExtension(kMicPageClass), S_OK);
  auto* fx = FxStore(PKEY_VXCapture_Features, 0x1F);
  ASSERT_EQ(panel.AddPages(fx, L"{endpoint}"), S_OK);
  ASSERT_EQ(panel.PageCount(), 1u);
  panel.ReleaseExtension();  // the page holds the object now
  // The count stays S_FALSE through ShowSheet; only closing the sheet may free the page.
  EXPECT_EQ(panel.CanUnloadNow(), S_FALSE);
  ASSERT_NE(panel.ShowSheet(L"Microphone Properties"), nullptr);
  EXPECT_EQ(panel.CanUnloadNow(), S_FALSE);
  panel.CloseSheet();
  // The unload answer is not checked once right after CloseSheet. PumpUntil keeps the panel's
  // messages flowing and re-checks it, with 5000 as its limit.
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.CanUnloadNow() == S_OK; }, 5000));
  EXPECT_EQ(RefsOf(fx), 1u);
  fx->Release();
}

TEST(PageDll, SpeakerPageOnlyWhereTheRecordOffersAnEffect) {
  // Features 0 to 3 in the record meet a fixed store mask of 3, so only the record decides.
  // AddPages succeeds each time, with one page for any non-zero value and none for 0.
  for (uint32_t features : {0u, 1u, 2u, 3u}) {
    RenderSettingsRecord r{};
    r.magic = VX_RENINFO_MAGIC;
    r.features = features;
    StoreRecordDirectly(r);
    CVXSoundPanel panel;
    ASSERT_TRUE(panel.Load(Here(kSpeakerPageDll)));
    ASSERT_EQ(panel.CreateExtension(kSpeakerPageClass), S_OK);
    auto* fx = FxStore(PKEY_VXRender_Features, 3);
    EXPECT_EQ(panel.AddPages(fx, L"{endpoint}"), S_OK);
    EXPECT_EQ(panel.PageCount(), features ? 1u : 0u) << features;
    panel.ReleaseExtension();
    fx->Release();
  }
}

TEST(PageDll, RefusalsLeaveTheCallersPointerNull) {
  const struct {
    const char* dll;
    const CLSID& clsid;
  } pages[] = {{kMicPageDll, kMicPageClass}, {kSpeakerPageDll, kSpeakerPageClass}};
  for (const auto& page : pages) {
    // Names the DLL in any failure from the shared refusal checks.
    SCOPED_TRACE(page.dll);
    // The DLL is loaded directly rather than through the panel, so the shared checks get the
    // module handle itself.
    HMODULE dll = LoadLibraryW(Here(page.dll).c_str());
    ASSERT_NE(dll, nullptr);
    vxcom::ExpectRefusalsClearTheOutPointer(dll, page.clsid);
    FreeLibrary(dll);
  }
}

}  // namespace

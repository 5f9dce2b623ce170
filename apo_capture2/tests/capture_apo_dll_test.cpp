// The capture effect's DLL as the system meets it: registered with regsvr32,
// checked with reg query, created through COM, loaded straight from its file.
#include <gtest/gtest.h>

#include <string>

#include "apo_registration.h"
#include "capture_apo_interfaces.h"
#include "capture_apo_registration.h"
#include "export_failure_checks.h"

namespace {

// Prefixes Z: and turns each '/' into '\' while widening each char on its own, so "/tmp/x.dll"
// becomes "Z:\tmp\x.dll".
std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

std::wstring DllPath() { return WindowsPath(VX_CAPTURE_APO_DLL); }

// The string is taken by value because CreateProcessW needs a writable command line. The result is
// ~0u when the process cannot be created or its exit code cannot be read; a process still running
// after the 60-second wait reports STILL_ACTIVE.
DWORD RunCommand(std::wstring command) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return ~0u;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = ~0u;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// reg.exe's own answer: 0 when the key (and value) exists.
DWORD RegQuery(const std::wstring& key, const wchar_t* value = nullptr) {
  // Example: key K with value V gives the command: reg.exe query "K" /v V.
  std::wstring cmd = L"reg.exe query \"" + key + L"\"";
  if (value != nullptr) cmd += std::wstring(L" /v ") + value;
  return RunCommand(cmd);
}

// Reads only a REG_SZ into a 1024-character buffer, and a null name reads the key's default value.
// Any failure, including a missing key or a wrong type, gives the marker "<missing>", which no
// expected string equals, so the comparison fails visibly.
std::wstring String(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

// These are the class, AppID, type library and APO keys that registration must create and
// unregistration must remove.
const std::wstring kClassKey = L"HKCR\\CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}";
const std::wstring kAppIdKey = std::wstring(L"HKCR\\AppID\\") + kCaptureApoAppId;
const std::wstring kAppIdDllKey = L"HKCR\\AppID\\VXZLCapApo.DLL";
const std::wstring kTypeLibKey = L"HKCR\\TypeLib\\{1D18C1FE-434B-4F0C-84D0-AF55955C4F23}";
const std::wstring kApoKey = L"HKLM\\" + ApoRegistrationKey(CLSID_VXAudioAPOLFX);

class CaptureApoDll : public ::testing::Test {
 protected:
  // SetUp and TearDown both run the unregistering regsvr32 and ignore its result, so each test
  // starts and ends without keys left over from an earlier run.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    vxcom::RunRegsvr32(DllPath(), true);
  }
  void TearDown() override {
    vxcom::RunRegsvr32(DllPath(), true);
    CoUninitialize();
  }
};

}  // namespace

TEST_F(CaptureApoDll, Regsvr32RegistersTheKeysAndUnregistersThemAgain) {
  // Before registering, every key must be absent, because reg.exe answers nonzero for a missing
  // key.
  for (const std::wstring& key : {kClassKey, kAppIdKey, kAppIdDllKey, kTypeLibKey, kApoKey})
    ASSERT_NE(RegQuery(key), 0u) << "before: " << std::string(key.begin(), key.end());

  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), false), S_OK);
  for (const std::wstring& key : {kClassKey, kAppIdKey, kAppIdDllKey, kTypeLibKey, kApoKey})
    EXPECT_EQ(RegQuery(key), 0u) << "registered: " << std::string(key.begin(), key.end());
  EXPECT_EQ(RegQuery(kClassKey + L"\\InprocServer32", L"ThreadingModel"), 0u);
  const std::wstring clsid = L"CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}";
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, clsid, nullptr), L"VXAudioAPOLFX Class");
  // The server path is compared without regard to case, so a registered path that differs from
  // DllPath only in case still matches.
  EXPECT_EQ(_wcsicmp(String(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr).c_str(), DllPath().c_str()), 0);
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kCaptureApoAppId, nullptr), L"VXZLCapApo");
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, L"AppID\\VXZLCapApo.DLL", L"AppID"), kCaptureApoAppId);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXAudioAPOLFX), L"FriendlyName"), L"CVXAudioAPOLFX");

  // What the access library does: create the class and ask its version.
  IVXAudioAPOVersion* version = nullptr;
  // Creating the object through COM shows that the registered server entry loads this DLL and
  // hands out the version interface.
  ASSERT_EQ(CoCreateInstance(CLSID_VXAudioAPOLFX, nullptr, CLSCTX_INPROC_SERVER, IID_IVXAudioAPOVersion,
                             reinterpret_cast<void**>(&version)),
            S_OK);
  UINT32 v = 0;
  EXPECT_EQ(version->GetVersion(&v), S_OK);
  EXPECT_EQ(v, 2u);
  version->Release();

  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), true), S_OK);
  for (const std::wstring& key : {kClassKey, kAppIdKey, kAppIdDllKey, kTypeLibKey, kApoKey})
    EXPECT_NE(RegQuery(key), 0u) << "unregistered: " << std::string(key.begin(), key.end());
  EXPECT_EQ(RegQuery(L"HKCR\\AppID"), 0u) << "the AppID root is never removed";
}

// Loads the DLL directly, bypassing registration. An unknown class id (here an interface id) must
// get CLASS_E_CLASSNOTAVAILABLE, and a null out-pointer must get E_POINTER.
TEST_F(CaptureApoDll, ExportsServeOnlyTheirClass) {
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(dll, nullptr);
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  // Casting through void* turns the FARPROC into the function type.
  auto getClass = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  ASSERT_NE(getClass, nullptr);
  ASSERT_NE(canUnload, nullptr);
  EXPECT_NE(GetProcAddress(dll, "DllRegisterServer"), nullptr);
  EXPECT_NE(GetProcAddress(dll, "DllUnregisterServer"), nullptr);
  void* p = nullptr;
  EXPECT_EQ(getClass(IID_IVXAudioAPOLFX, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(getClass(CLSID_VXAudioAPOLFX, IID_IClassFactory, nullptr), E_POINTER);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClass(CLSID_VXAudioAPOLFX, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // DllCanUnloadNow must answer S_FALSE while the factory or the object is alive, and S_OK only
  // once both are released.
  EXPECT_EQ(canUnload(), S_FALSE);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVXAudioAPOLFX, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  object->Release();
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(dll);
}

TEST_F(CaptureApoDll, RefusalsLeaveTheCallersPointerNull) {
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(dll, nullptr);
  vxcom::ExpectRefusalsClearTheOutPointer(dll, CLSID_VXAudioAPOLFX);
  FreeLibrary(dll);
}

// This test program carries no type library: the registration fails at its
// last step and must take back every key it wrote before.
TEST_F(CaptureApoDll, FailedRegistrationLeavesNoKeyBehind) {
  // Registration is called in this process rather than through regsvr32, and afterwards each of
  // the five keys must be absent.
  EXPECT_TRUE(FAILED(RegisterApoServer(RegProperties, CaptureApoServer())));
  for (const std::wstring& key : {kClassKey, kAppIdKey, kAppIdDllKey, kTypeLibKey, kApoKey})
    EXPECT_NE(RegQuery(key), 0u) << std::string(key.begin(), key.end());
}

// The same module with a start-up that fails: its process attach answers
// FALSE, so the loader refuses the DLL.
TEST(CaptureApoDllStart, ModuleThatCannotStartIsRefusedByTheLoader) {
  // The error is cleared first, so the error checked below can only come from this load.
  SetLastError(0);
  HMODULE dll = LoadLibraryW(WindowsPath(VX_UNSTARTABLE_CAPTURE_APO_DLL).c_str());
  EXPECT_EQ(dll, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // The module is freed only if the loader accepted it after all, so a failed expectation does not
  // keep it loaded.
  if (dll) FreeLibrary(dll);
}

// DistVoxFx.dll as the system meets it: registered and removed by regsvr32,
// created through COM, its exports looked up by name.
#include <gtest/gtest.h>

#include <string>

#include "apo_registration.h"
#include "com_registration.h"
#include "export_failure_checks.h"
#include "far_field_apo_lfx.h"
#include "far_field_test_support.h"
#include "registry_probe.h"

namespace {

// Runs regsvr32 on the built DLL; passing true removes the registration, false writes it.
HRESULT Regsvr32(bool unregister) { return vxcom::RunRegsvr32(DistVoxFxDllPath(), unregister); }

// The status of RegGetValueW is not checked, so a value that cannot be read comes back as the 0 it
// started with.
DWORD Dword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

// The keys below are the HKEY_CLASSES_ROOT entries that registration is expected to write and
// removal to delete.
const std::wstring kClassKey = L"CLSID\\{489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}";
const std::wstring kAppIdKey = std::wstring(L"AppID\\") + kFarFieldAppId;
const std::wstring kTypeLibKey = L"TypeLib\\{993F0F75-1873-4D3A-89FC-F93529F9B370}";

// Each test gets a multithreaded COM apartment, and TearDown always unregisters. This keeps one
// test's registration from reaching the next, since the first test requires the class key to be
// absent at its start.
class DistVoxFxDll : public testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override {
    Regsvr32(true);
    CoUninitialize();
  }
};

// Registration must write the COM class, the AppID pair, the type library and the audio engine's
// entry under HKEY_LOCAL_MACHINE. A single unregister must then remove all four.
TEST_F(DistVoxFxDll, Regsvr32RegistersTheClassAndTheEngineEntryAndRemovesThem) {
  const std::wstring apoKey = ApoRegistrationKey(CLSID_FarFieldAPOLFX);
  // Without this precondition, the checks below could pass on keys left over from an earlier run
  // rather than keys regsvr32 just wrote.
  ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  ASSERT_EQ(Regsvr32(false), S_OK);

  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), L"FarFieldAPOLFX Class");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  const std::wstring server = StringValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", nullptr);
  // On failure the server path is shown narrowed character by character to a std::string for the
  // gtest message.
  EXPECT_NE(server.find(L"DistVoxFx.dll"), std::wstring::npos) << std::string(server.begin(), server.end());
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), L"DistVoxFx");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, L"AppID\\DistVoxFx.DLL", L"AppID"), kFarFieldAppId);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, apoKey, L"FriendlyName"), L"Far Field Microphone LFX");
  // The stored Flags must agree with what GetRegistrationProperties reports in the COM test below.
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, apoKey, L"Flags"), 15u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, apoKey, L"MaxInstances"), 0xFFFFFFFFu);

  ASSERT_EQ(Regsvr32(true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, apoKey));
}

// Registers first so that CoCreateInstance can find the in-process server by its CLSID.
TEST_F(DistVoxFxDll, CreatedThroughComItAnswersItsInterfacesInOrderAndLetsTheModuleGo) {
  ASSERT_EQ(Regsvr32(false), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FarFieldAPOLFX, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  IAudioSystemEffects* effects = nullptr;
  ASSERT_EQ(unknown->QueryInterface(__uuidof(IAudioSystemEffects), reinterpret_cast<void**>(&effects)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(effects), unknown) << "the marker is the identity";
  // Releases the reference that QueryInterface added, so the count is back to the one held by
  // `unknown`.
  effects->Release();
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(unknown->QueryInterface(__uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&apo)), S_OK);
  APO_REG_PROPERTIES* props = nullptr;
  ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
  EXPECT_TRUE(IsEqualGUID(props->clsid, CLSID_FarFieldAPOLFX));
  EXPECT_EQ(props->Flags, 15);
  EXPECT_STREQ(props->szFriendlyName, L"Far Field Microphone LFX");
  EXPECT_EQ(props->u32NumAPOInterfaces, 1u);
  EXPECT_TRUE(IsEqualGUID(props->iidAPOInterfaceList[0], __uuidof(IAudioProcessingObject)));
  // The properties block belongs to the caller and is freed with the COM task allocator.
  CoTaskMemFree(props);
  // Each further interface must be answered; a returned pointer is released straight away so no
  // reference outlives the loop.
  for (REFIID iid : {__uuidof(IAudioProcessingObjectRT), __uuidof(IAudioProcessingObjectConfiguration),
                     __uuidof(IMMNotificationClient)}) {
    IUnknown* other = nullptr;
    EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&other)), S_OK);
    if (other) other->Release();
  }
  apo->Release();
  unknown->Release();

  // GetModuleHandleW finds the DLL that CoCreateInstance loaded and takes no reference of its own.
  HMODULE module = GetModuleHandleW(L"DistVoxFx.dll");
  ASSERT_NE(module, nullptr);
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  // The FARPROC is cast through a plain function pointer type before becoming the STDAPICALLTYPE
  // signature.
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  // With every interface pointer released, the module must report that it can be unloaded.
  EXPECT_EQ(canUnload(), S_OK);
}

// Loads the DLL by path without registering it and checks that every refused request leaves the
// out pointer null.
TEST_F(DistVoxFxDll, RefusalsLeaveTheCallersPointerNull) {
  HMODULE dll = LoadLibraryW(DistVoxFxDllPath().c_str());
  ASSERT_NE(dll, nullptr);
  vxcom::ExpectRefusalsClearTheOutPointer(dll, CLSID_FarFieldAPOLFX);
  FreeLibrary(dll);
}

}  // namespace

// The render effect's module as the audio engine meets it: registered with
// the system's regsvr32, created through COM, unregistered again.
#include <gtest/gtest.h>

#include <string>

#include "apo_registration.h"
#include "audio_apo_gfx.h"
#include "com_registration.h"
#include "export_failure_checks.h"
#include "host_path.h"
#include "registry_probe.h"

namespace {

// Turns the built module's host path into a Windows path, which regsvr32 and LoadLibraryW need.
std::wstring DllPath() { return HostPathToWindows(VX_RENDER_APO_DLL); }

const std::wstring kClassKey = L"CLSID\\{6A4BA225-0208-46AE-BAB0-78B89B0F081E}";
const std::wstring kAppIdKey = L"AppID\\{68B7C2B6-9209-48C5-BB25-F8FC00751068}";
const std::wstring kTypeLibKey = L"TypeLib\\{07AB98E3-B31B-400B-B6A6-23FBE7A89ACB}";

TEST(RenderApoDll, Regsvr32RegistersCreatesAndUnregisters) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Unregisters first and ignores the result, so the checks below start with none of the keys
  // present.
  vxcom::RunRegsvr32(DllPath(), true);
  ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXAudioAPOGFX)));

  // Registration must report S_OK before the written keys are read back.
  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), false), S_OK);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), L"VXAudioAPOGFX Class");
  // The server path is compared without regard to case, since the stored path and the built path
  // may differ only in letter case.
  EXPECT_EQ(_wcsicmp(StringValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", nullptr).c_str(), DllPath().c_str()),
            0);
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), L"VXZLRenApo");
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, L"AppID\\VXZLRenApo.DLL", L"AppID"), L"{68B7C2B6-9209-48C5-BB25-F8FC00751068}");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXAudioAPOGFX), L"FriendlyName"), L"CVXAudioAPOGFX");

  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VXAudioAPOGFX, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                             reinterpret_cast<void**>(&apo)),
            S_OK);
  APO_REG_PROPERTIES* props = nullptr;
  ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
  EXPECT_TRUE(IsEqualCLSID(props->clsid, CLSID_VXAudioAPOGFX));
  // The registration properties come back as an allocation the caller owns and must free with
  // CoTaskMemFree.
  EXPECT_EQ(props->Flags, 15);
  EXPECT_EQ(props->u32NumAPOInterfaces, 1u);
  EXPECT_TRUE(IsEqualIID(props->iidAPOInterfaceList[0], IID_IVXAudioAPOGFX));
  CoTaskMemFree(props);
  IUnknown* identity = nullptr;
  IUnknown* own = nullptr;
  apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  apo->QueryInterface(IID_IVXAudioAPOGFX, reinterpret_cast<void**>(&own));
  // Under COM identity, the IUnknown pointer must equal the pointer for the object's own
  // interface.
  EXPECT_EQ(identity, own);
  identity->Release();
  own->Release();
  apo->Release();

  // Unregistering must remove the class, AppID, type library and APO registration keys that
  // registration wrote.
  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXAudioAPOGFX)));
  CoUninitialize();
}

TEST(RenderApoDll, RefusalsLeaveTheCallersPointerNull) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The module is loaded directly rather than through COM, so its exports can be called without
  // any registration.
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(dll, nullptr);
  vxcom::ExpectRefusalsClearTheOutPointer(dll, CLSID_VXAudioAPOGFX);
  // The module is freed before COM is uninitialised, after the checks have released whatever they
  // were given.
  FreeLibrary(dll);
  CoUninitialize();
}

}  // namespace

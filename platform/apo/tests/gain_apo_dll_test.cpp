// The test APO as the audio engine meets it: a DLL registered with the
// system's regsvr32 and created through COM, or loaded straight from its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo_registration.h"
#include "audio_media_type.h"
#include "gain_apo.h"
#include "host_path.h"
#include "memory_property_store.h"

namespace {

// HostPathToWindows prefixes "Z:" and turns each '/' into '\', so "/build/x.dll" becomes
// "Z:\build\x.dll".
std::wstring DllPath() { return HostPathToWindows(VX_GAIN_APO_DLL); }

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Reads a REG_SZ value (a null name means the key's default value) into a 1024-character buffer.
// Any failure returns "<missing>", so a failed comparison prints readably; this includes a missing
// key or a value too long for the buffer.
std::wstring String(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

const std::wstring kClassKey = L"CLSID\\{5B1C7E40-9A3D-4F62-8E1B-3C7A9D20E001}";
const std::wstring kAppIdKey = std::wstring(L"AppID\\") + kGainApoAppId;
const std::wstring kTypeLibKey = std::wstring(L"TypeLib\\") + kGainApoLibId;

class GainApoDll : public ::testing::Test {
 protected:
  // Each test runs in the multithreaded apartment, which CoCreateInstance needs.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override {
    // Unregisters on every exit and ignores the result. A test that stops between registering and
    // unregistering therefore leaves no keys for the next test's ASSERT_FALSE checks.
    vxcom::RunRegsvr32(DllPath(), true);
    CoUninitialize();
  }
};

TEST_F(GainApoDll, Regsvr32RegistersCreatesAndUnregisters) {
  // Both keys must be absent at the start; otherwise the absence checks after unregistration would
  // prove nothing.
  ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo)));

  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), false), S_OK);
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, kClassKey, nullptr), L"VXGainApo Class");
  // The path is compared case-insensitively. The registered path comes from the module's own file
  // name, whose letter case can differ from the build path.
  EXPECT_EQ(_wcsicmp(String(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", nullptr).c_str(), DllPath().c_str()),
            0);
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), L"VXGainApo");
  EXPECT_EQ(String(HKEY_CLASSES_ROOT, L"AppID\\VXGainApo.DLL", L"AppID"), kGainApoAppId);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo), L"FriendlyName"), L"CVXGainApo");

  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VXGainApo, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                             reinterpret_cast<void**>(&apo)),
            S_OK);
  APO_REG_PROPERTIES* props = nullptr;
  ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
  EXPECT_TRUE(IsEqualCLSID(props->clsid, CLSID_VXGainApo));
  EXPECT_EQ(props->Flags, 15);
  CoTaskMemFree(props);
  // IUnknown resolves to the interface table's first entry. The two pointers are equal only when
  // IID_IVXGainApo resolves to that same subobject.
  IUnknown* identity = nullptr;
  IUnknown* marker = nullptr;
  apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  apo->QueryInterface(IID_IVXGainApo, reinterpret_cast<void**>(&marker));
  EXPECT_EQ(identity, marker);
  identity->Release();
  marker->Release();
  apo->Release();

  // Unregistration must remove every key it wrote, yet leave the shared CLSID and AppID parents in
  // place.
  ASSERT_EQ(vxcom::RunRegsvr32(DllPath(), true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\VXGainApo.DLL"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ApoRegistrationKey(CLSID_VXGainApo)));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  // With its keys gone, COM can no longer locate the class at all.
  EXPECT_EQ(CoCreateInstance(CLSID_VXGainApo, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                             reinterpret_cast<void**>(&apo)),
            REGDB_E_CLASSNOTREG);
}

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// Loads the DLL directly and calls its exports, so no registry is involved. The base fixture still
// initializes COM and runs the unregistering regsvr32 afterwards.
class LoadedGainApo : public GainApoDll {
 protected:
  void SetUp() override {
    GainApoDll::SetUp();
    m_module = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(m_module, nullptr);
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    m_canUnloadNow = reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
    ASSERT_NE(m_getClassObject, nullptr);
    ASSERT_NE(m_canUnloadNow, nullptr);
  }
  void TearDown() override {
    if (m_module) FreeLibrary(m_module);
    GainApoDll::TearDown();
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. The factory
  // is released before returning, so only the APO's single reference, owned by the caller, keeps
  // the module locked.
  IAudioProcessingObject* Create() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(m_getClassObject(CLSID_VXGainApo, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IAudioProcessingObject* apo = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
    factory->Release();
    return apo;
  }

  HMODULE m_module = nullptr;
  GetClassObjectFn m_getClassObject = nullptr;
  CanUnloadNowFn m_canUnloadNow = nullptr;
};

// IID_IVXGainApo serves here as a CLSID the table does not hold. The lock count goes 0 before
// Create, 1 while the APO lives, and 0 again after its Release.
TEST_F(LoadedGainApo, UnknownClassAndUnloadCount) {
  void* out = nullptr;
  EXPECT_EQ(m_getClassObject(IID_IVXGainApo, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(m_getClassObject(CLSID_VXGainApo, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(m_canUnloadNow(), S_OK);
  IAudioProcessingObject* apo = Create();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);
  apo->Release();
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// The expectations fix how Initialize ranks its checks. Null data with the full size gives
// E_INVALIDARG, a zero size gives E_POINTER, and a mismatched size of 40 gives E_INVALIDARG.
TEST_F(LoadedGainApo, InitializeChecksItsRecord) {
  IAudioProcessingObject* apo = Create();
  APOInitSystemEffects init = {};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = CLSID_VXGainApo;
  struct {
    BYTE* data;
    UINT32 size;
    HRESULT expected;
  } cases[] = {
      {nullptr, sizeof(init), E_INVALIDARG},
      {reinterpret_cast<BYTE*>(&init), 0, E_POINTER},
      {reinterpret_cast<BYTE*>(&init), 40, E_INVALIDARG},
      {reinterpret_cast<BYTE*>(&init), sizeof(init), S_OK},
  };
  // The size is streamed into the failure message to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(apo->Initialize(c.size, c.data), c.expected) << c.size;
  apo->Release();
}

// The store carries the gain. The test expects a gain of 50 to turn each 0.5 input sample into
// 0.25.
TEST_F(LoadedGainApo, ProcessesWithTheGainOfItsFxStore) {
  IAudioProcessingObject* apo = Create();
  auto* fx = vxcom::CreateObject<CVXMemoryPropertyStore>();
  fx->SetUInt32(PKEY_VXGainApo_Gain, 50);
  APOInitSystemEffects init = {};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = CLSID_VXGainApo;
  init.pAPOSystemEffectsProperties = fx;
  ASSERT_EQ(apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init)), S_OK);

  WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(2, 48000);
  IAudioMediaType* format = nullptr;
  ASSERT_EQ(CreateAudioMediaType(&wave.Format, sizeof(wave), &format), S_OK);
  // 960 floats are 480 stereo frames. The output starts at 9.0 so that any sample left unwritten
  // fails the checks.
  std::vector<float> in(960, 0.5f), out(960, 9.0f);
  APO_CONNECTION_DESCRIPTOR din = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(in.data()), 480,
                                   format, 0};
  APO_CONNECTION_DESCRIPTOR dout = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(out.data()), 480,
                                    format, 0};
  APO_CONNECTION_DESCRIPTOR* pin = &din;
  APO_CONNECTION_DESCRIPTOR* pout = &dout;
  IAudioProcessingObjectConfiguration* config = nullptr;
  IAudioProcessingObjectRT* rt = nullptr;
  apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config));
  apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt));
  ASSERT_EQ(config->LockForProcess(1, &pin, 1, &pout), S_OK);

  APO_CONNECTION_PROPERTY pi = {reinterpret_cast<UINT_PTR>(in.data()), 480, BUFFER_VALID, 0};
  // The output is marked invalid with zero frames, so the checks below prove that APOProcess set
  // both the frame count and the flags.
  APO_CONNECTION_PROPERTY po = {reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, 0};
  APO_CONNECTION_PROPERTY* ppi = &pi;
  APO_CONNECTION_PROPERTY* ppo = &po;
  rt->APOProcess(1, &ppi, 1, &ppo);
  EXPECT_EQ(po.u32ValidFrameCount, 480u);
  EXPECT_EQ(po.u32BufferFlags, BUFFER_VALID);
  // The first and last samples cover both ends of the interleaved buffer.
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[959], 0.25f);

  EXPECT_EQ(config->UnlockForProcess(), S_OK);
  config->Release();
  rt->Release();
  format->Release();
  apo->Release();
  fx->Release();  // the APO released its reference
  // Every object is released by now, so any leaked reference would hold the lock count above zero.
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

}  // namespace

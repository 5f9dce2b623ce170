// Test support: every refusal of a COM server DLL, from its DllGetClassObject
// to the objects its factory makes, leaves the caller's out pointer null,
// whatever the caller's variable held before, and a null out pointer is
// refused first.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <gtest/gtest.h>

#include <functional>

namespace vxcom {

// `dll` is loaded and serves `clsid`; COM is initialised on this thread.
inline void ExpectRefusalsClearTheOutPointer(HMODULE dll, const CLSID& clsid) {
  // Neither a class nor an interface of anything here.
  constexpr GUID kUnserved = {0x6c1e0f3a, 0x94d2, 0x4b57, {0xa0, 0x8e, 0x3d, 0x72, 0x15, 0xc9, 0x4e, 0x61}};
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClass =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_NE(getClass, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClass(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);

  const struct {
    const char* call;
    HRESULT expected;
    std::function<HRESULT(void**)> run;
  } refusals[] = {
      {"DllGetClassObject for another class", CLASS_E_CLASSNOTAVAILABLE,
       [&](void** out) { return getClass(kUnserved, IID_IClassFactory, out); }},
      {"DllGetClassObject for another interface", E_NOINTERFACE,
       [&](void** out) { return getClass(clsid, kUnserved, out); }},
      {"the factory's QueryInterface", E_NOINTERFACE,
       [&](void** out) { return factory->QueryInterface(kUnserved, out); }},
      {"CreateInstance with an outer object", CLASS_E_NOAGGREGATION,
       [&](void** out) { return factory->CreateInstance(object, IID_IUnknown, out); }},
      {"CreateInstance for another interface", E_NOINTERFACE,
       [&](void** out) { return factory->CreateInstance(nullptr, kUnserved, out); }},
      {"the object's QueryInterface", E_NOINTERFACE,
       [&](void** out) { return object->QueryInterface(kUnserved, out); }},
  };
  for (const auto& refusal : refusals) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(refusal.run(&out), refusal.expected) << refusal.call;
    EXPECT_EQ(out, nullptr) << refusal.call;
    EXPECT_EQ(refusal.run(nullptr), E_POINTER) << refusal.call;
  }
  object->Release();
  factory->Release();
}

}  // namespace vxcom

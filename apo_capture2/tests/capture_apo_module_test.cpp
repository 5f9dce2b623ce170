// The module's start-up rule: a module that could not initialise is refused
// at process attach and serves no class.
#include "capture_apo_module.h"

#include <gtest/gtest.h>

#include "capture_apo.h"
#include "capture_apo_interfaces.h"

namespace {

const vxcom::ClassEntry kClasses[] = {{&CLSID_VXAudioAPOLFX, &CVXAudioAPOLFX::Create}};

// The platform makes the section on every system these builds run on.
BOOL NoLock(CRITICAL_SECTION*) { return FALSE; }

}  // namespace

TEST(CaptureApoModule, StartedModuleServesItsClassOnly) {
  CVXAudioAPODllModule module(kClasses);
  ASSERT_TRUE(module.Start());
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(module.GetClassObject(IID_IVXAudioAPOLFX, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(module.GetClassObject(CLSID_VXAudioAPOLFX, IID_IClassFactory, nullptr), E_POINTER);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module.GetClassObject(CLSID_VXAudioAPOLFX, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->Release();
}

TEST(CaptureApoModule, ModuleThatCouldNotInitialiseIsRefusedAndServesNothing) {
  CVXAudioAPODllModule failed(kClasses, NoLock);
  EXPECT_FALSE(failed.Start()) << "process attach answers FALSE";
  CVXAudioAPODllModule unstarted(kClasses);
  for (CVXAudioAPODllModule* module : {&failed, &unstarted}) {
    void* factory = reinterpret_cast<void*>(1);  // what the caller's variable held before
    EXPECT_EQ(module->GetClassObject(CLSID_VXAudioAPOLFX, IID_IClassFactory, &factory), E_UNEXPECTED);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(module->GetClassObject(CLSID_VXAudioAPOLFX, IID_IClassFactory, nullptr), E_UNEXPECTED)
        << "before the pointer is looked at";
  }
}

#include <gtest/gtest.h>

#include "page_test_support.h"

#include "audio_prop_page.h"
#include "child_process.h"
#include "service_fixture.h"

namespace {

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    DeleteServiceIfPresent();
    ASSERT_TRUE(InstallAndStartService());
    Sleep(1000);  // a freshly started service may still refuse its first client
  }
  void TearDown() override {
    RemoveServiceProgram();
    DeleteServiceIfPresent();
  }
};

}  // namespace

void InstallPageTestService() { ::testing::AddGlobalTestEnvironment(new ServiceEnvironment); }

::testing::AssertionResult OpenPage(CVXSoundPanel& panel, TestFxStore* fx, const wchar_t* caption) {
  IShellPropSheetExt* ext = nullptr;
  HRESULT hr = CreateAudioPropPage(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext));
  if (hr != S_OK) return ::testing::AssertionFailure() << "create " << std::hex << hr;
  panel.UseExtension(ext);
  hr = panel.AddPages(fx, const_cast<wchar_t*>(L"{0.0.1.00000000}.{test-endpoint}"));
  if (hr != S_OK) return ::testing::AssertionFailure() << "AddPages " << std::hex << hr;
  if (panel.PageCount() != 1) return ::testing::AssertionFailure() << panel.PageCount() << " pages";
  if (!panel.ShowSheet(caption)) return ::testing::AssertionFailure() << "no sheet";
  return ::testing::AssertionSuccess();
}

std::string ScreenshotPath(const std::string& name) {
  std::string folder = ProgramFolder() + "screens\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + name;
}

bool UILanguageIsRightToLeft() {
  LANGID ui = GetUserDefaultUILanguage();
  bool rtl = PRIMARYLANGID(ui) == LANG_ARABIC || ui == 1037;
  // Run under a right-to-left locale on purpose: the locale must have taken.
  if (!rtl && GetEnvironmentVariableA("VX_EXPECT_LOCALE", nullptr, 0) != 0) ADD_FAILURE() << "UI language " << ui;
  return rtl;
}

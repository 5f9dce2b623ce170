// The pages' string lookup against a stand-in table of this program's own:
// the exact language, then its neutral sub-language, then English.
#include <gtest/gtest.h>

#include "page_strings.h"

const PageDeliverable g_pageDeliverable = PageDeliverable::Microphone;

namespace {

std::wstring Lookup(LANGID language, UINT id) {
  std::wstring text;
  return LoadStringForLanguage(language, id, text) ? text : L"<none>";
}

TEST(PageLanguageLookup, ExactThenNeutralSubLanguage) {
  struct Case {
    LANGID language;
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {1031, 101, L"de-DE 101"},       // exact, though a neutral table exists
      {1031, 102, L"<none>"},          // the exact table's block holds no 102
      {3079, 101, L"de neutral 101"},  // German (Austria): no table of its own
      {3079, 102, L"de neutral 102"},
      {1025, 101, L"ar neutral 101"},
      {14337, 101, L"ar neutral 101"},
      {1036, 101, L"<none>"},          // no French table at all
      {1033, 103, L"en-US 103"},
      {1033, 104, L"<none>"},          // an empty entry of a shipped block
      {1033, 200, L"<none>"},          // a block no table has
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.language, c.id), c.text) << c.language << " " << c.id;
}

// Run under LC_ALL=de_DE.UTF-8: German where the table has it, else English.
TEST(PageLanguageLookup, LocalizedFallsBackToEnglish) {
  if (GetUILanguage() != 1031) {
    if (GetEnvironmentVariableA("VX_EXPECT_LOCALE", nullptr, 0) != 0) ADD_FAILURE() << "UI language " << GetUILanguage();
    GTEST_SKIP() << "run with LC_ALL=de_DE.UTF-8";
  }
  EXPECT_EQ(LocalizedString(101), L"de-DE 101");
  EXPECT_EQ(LocalizedString(102), L"en-US 102");
  EXPECT_EQ(LocalizedString(103), L"en-US 103");
  EXPECT_EQ(LocalizedString(104), L"");
}

}  // namespace

// The speaker page in a sheet of the test's own, under an X server, with the
// settings service behind it and the test surround plug-in beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "child_process.h"
#include "eq_presets.h"
#include "fx_property_keys.h"
#include "page_test_support.h"
#include "registry_presets.h"
#include "ren_page_resource.h"
#include "service_fixture.h"
#include "settings_pipe_client.h"

namespace {

// The page writes this key on Apply when the disable-enhancements box is ticked; Open clears it to
// 0 and EqualizerSwitchAndDisable reads it back.
constexpr PROPERTYKEY kDisableSysFx = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

// Only the magic, the given feature mask and the equalizer switch are set; every other field, the
// gains and surround flags included, is zero.
RenderSettingsRecord Record(uint32_t features) {
  RenderSettingsRecord r{};
  r.magic = VX_RENINFO_MAGIC;
  r.features = features;
  r.eqEnabled = 1;
  return r;
}

// Deleting the whole key gives each test an empty preset store; SetUp and TearDown both call this.
void ClearPresets() { RegDeleteKeyW(HKEY_CURRENT_USER, kPresetsKeyPath); }

// Raw bytes let a test plant values without a terminator, of another type, or of any size.
void StorePresetBytes(int n, const void* data, DWORD size, DWORD type = REG_SZ) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, kPresetsKeyPath, &key), ERROR_SUCCESS);
  wchar_t name[32];
  swprintf(name, 32, L"Preset-%d", n);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void StorePresetText(int n, const wchar_t* text) {
  // The size is the characters times two, with no terminating zero stored.
  StorePresetBytes(n, text, static_cast<DWORD>(wcslen(text) * 2));
}

// The page's own store class does the read; a value that is absent or that Read refuses shows as
// "<missing>".
std::u16string StoredPresetText(int n) {
  CVXRegistryPresets store(false);
  std::vector<uint8_t> bytes;
  return store.Read(n, &bytes) ? PresetValueText(bytes) : u"<missing>";
}

// Runs `action` on the first window with `caption` that shows up while a
// modal loop of the page runs.
std::function<bool()> g_pending;
// The timer has no window, so it fires inside whatever modal loop the page runs and polls every
// 100 ms until the action reports it found its window.
void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_pending && g_pending()) {
    g_pending = nullptr;
    KillTimer(nullptr, id);
  }
}
void WhenShown(std::function<bool()> action) {
  g_pending = std::move(action);
  SetTimer(nullptr, 0, 100, OnTimer);
}

// The page's Add Preset command then returns from its dialog with this name as if a user had typed
// it.
void AnswerAddPreset(const wchar_t* name) {
  std::wstring text = name;
  WhenShown([text] {
    HWND dlg = FindWindowW(nullptr, L"Add Preset");
    if (!dlg) return false;
    SetDlgItemTextW(dlg, IDC_PRESET_NAME, text.c_str());
    SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    return true;
  });
}

class SpeakerPage {
 public:
  ~SpeakerPage() { Close(); }
  // The record is stored before the page opens so the first load sees it; the FX store holds the
  // feature mask, the noise filter's default and the disable flag cleared.
  void Open(uint32_t fxMask, const RenderSettingsRecord& stored, uint32_t fxStillvox = 0) {
    StoreRecordDirectly(stored);
    fx = new TestFxStore;
    fx->SetUInt32(PKEY_VXRender_Features, fxMask);
    fx->SetUInt32(PKEY_VXRender_Stillvox, fxStillvox);
    fx->SetUInt32(kDisableSysFx, 0);
    ASSERT_TRUE(OpenPage(panel, fx, L"Speakers Properties"));
  }
  // fx is cleared so a second call, such as the destructor after TearDown, does not release it
  // again.
  void Close() {
    panel.CloseSheet();
    panel.ReleaseExtension();
    if (fx) fx->Release();
    fx = nullptr;
  }
  std::vector<int> Bands() {
    std::vector<int> out;
    // The ten band sliders have consecutive control IDs starting at IDC_EQ_BAND_FIRST.
    for (int b = 0; b < 10; ++b) out.push_back(panel.SliderPosition(IDC_EQ_BAND_FIRST + b));
    return out;
  }
  CVXSoundPanel panel;
  TestFxStore* fx = nullptr;
};

// With the plug-in's environment switches unset, the test plug-in offers surround and options and
// loads normally, and every test starts with no stored presets.
class RenPageTest : public ::testing::Test, public SpeakerPage {
 protected:
  void SetUp() override {
    ClearPresets();
    SetEnvironmentVariableW(L"VXSURROUND_AVAILABLE", nullptr);
    SetEnvironmentVariableW(L"VXSURROUND_OPTIONS", nullptr);
    SetEnvironmentVariableW(L"VXSURROUND_REFUSE_LOAD", nullptr);
  }
  void TearDown() override {
    Close();
    ClearPresets();
  }
};

TEST_F(RenPageTest, FeatureMasksShowTheirGroups) {
  struct Case {
    uint32_t mask;
    bool noise, eq;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {0, false, false}, {4, false, false}};
  for (const Case& c : cases) {
    SpeakerPage page;
    page.Open(c.mask, Record(3));
    EXPECT_EQ(page.panel.IsShown(IDC_ENABLE_NOISE_CANCEL), c.noise) << c.mask;
    EXPECT_EQ(page.panel.IsShown(IDC_NOISE_TIP), c.noise) << c.mask;
    EXPECT_EQ(page.panel.IsShown(IDC_EQ_GROUP), c.eq) << c.mask;
    EXPECT_EQ(page.panel.IsShown(IDC_EQ_BAND_FIRST + 9), c.eq) << c.mask;
    EXPECT_EQ(page.panel.IsShown(IDC_EQ_LABEL_LAST), c.eq) << c.mask;
    EXPECT_FALSE(page.panel.IsShown(IDC_SURROUND_GROUP)) << c.mask;  // not offered by the record
    EXPECT_TRUE(page.panel.IsShown(IDC_DISABLE_ENHANCEMENTS));
    // The stored mask must come to match the FX mask, except 4, which is expected to end up stored
    // as 0.
    const uint32_t want = c.mask > 3 ? 0 : c.mask;
    EXPECT_TRUE(WaitForStoredRender([&](const RenderSettingsRecord& r) { return r.features == want; }, 10000))
        << c.mask;
  }
}

// The mask goes out alone first, then with the noise filter's FX default.
TEST_F(RenPageTest, FirstOpenWritesTheFxMaskThenItsNoiseFilterDefault) {
  StoreRecordDirectly(Record(1));
  CVXSettingsPacketRecorder recorder;
  ASSERT_TRUE(recorder.stopped);
  Open(3, Record(1), 1);
  // Every record the page sent while the recorder ran, in the order sent.
  const std::vector<RenderSettingsRecord> sent = recorder.Records<RenderSettingsRecord>();
  const auto count = [&](uint32_t stillvox) {
    return std::count_if(sent.begin(), sent.end(), [&](const RenderSettingsRecord& r) {
      return r.features == 3 && r.stillvox == stillvox && r.eqEnabled == 1;
    });
  };
  EXPECT_EQ(count(0), 1) << "the mask alone, the rest as stored";
  EXPECT_EQ(count(1), 1) << "the mask with the default";
}

// With mask 1 nothing is written after the two, so only the second write
// brings the default in.
TEST_F(RenPageTest, FirstOpenStoresTheFxMaskWithItsNoiseFilterDefault) {
  const struct {
    uint32_t mask, stored, fxStillvox;
  } cases[] = {{3, 1, 1}, {1, 2, 1}, {3, 1, 0}};
  for (const auto& c : cases) {
    Open(c.mask, Record(c.stored), c.fxStillvox);
    EXPECT_TRUE(WaitForStoredRender(
        [&](const RenderSettingsRecord& r) { return r.features == c.mask && r.stillvox == c.fxStillvox; }, 10000))
        << c.mask << " from " << c.stored;
    Close();
  }
}

// The first open's mask write is followed at once by the equalizer switch's
// write (mask 1 hides the equalizer, so the stored "on" goes off) before any
// reload; the second must start from the first, not from the record loaded.
TEST_F(RenPageTest, WritesBeforeAReloadKeepTheNewMask) {
  StoreRecordDirectly(Record(3));
  CVXSettingsPacketRecorder recorder;
  ASSERT_TRUE(recorder.stopped);
  Open(1, Record(3));
  // Pumping lets writes the page queues after opening reach the recorder before the records are
  // read.
  panel.Pump(1000);
  std::vector<RenderSettingsRecord> sent = recorder.Records<RenderSettingsRecord>();
  ASSERT_FALSE(sent.empty());
  for (const RenderSettingsRecord& r : sent) {
    EXPECT_EQ(r.features, 1u);
    EXPECT_EQ(r.eqEnabled, 1u);  // no longer offered: left as it was
  }
}

TEST_F(RenPageTest, BandsShowStoredGainsClampedAndWriteHalfDecibels) {
  RenderSettingsRecord rec = Record(3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float gains[10] = {12.0f, -12.0f, 3.3f, -0.3f, 0.3f, nan, inf, -inf, 1e9f, -7.5f};
  std::copy(gains, gains + 10, rec.eqGains);
  Open(3, rec);
  // Traced: 3.3 gives 17, -0.3 gives 24, 0.3 gives 23, NaN 24, +inf and 1e9 0, -inf 48, and -7.5
  // gives 39.
  EXPECT_EQ(Bands(), (std::vector<int>{0, 48, 17, 24, 23, 24, 0, 48, 0, 39}));
  panel.DragSlider(IDC_EQ_BAND_FIRST + 3, 17);
  // Dragging band 3 to 17 stores 3.5; the expectations show band 2's 3.3 written back as 3.5, the
  // value of its slider, and band 5's NaN as 0.
  EXPECT_TRUE(WaitForStoredRender(
      [](const RenderSettingsRecord& r) { return r.eqGains[3] == 3.5f && r.eqGains[2] == 3.5f && r.eqGains[5] == 0.0f; },
      10000));
  EXPECT_TRUE(panel.Screenshot(ScreenshotPath("speaker_eq.png")));
}

TEST_F(RenPageTest, EqualizerSwitchAndDisable) {
  Open(3, Record(3));
  EXPECT_TRUE(panel.IsEnabled(IDC_PRESETS));
  panel.Click(IDC_ENABLE_EQ);
  // Unticking the equalizer disables the preset button and the bands together.
  EXPECT_FALSE(panel.IsEnabled(IDC_PRESETS));
  EXPECT_FALSE(panel.IsEnabled(IDC_EQ_BAND_FIRST));
  EXPECT_TRUE(WaitForStoredRender([](const RenderSettingsRecord& r) { return r.eqEnabled == 0; }, 10000));
  // Switched on elsewhere: the report ticks the box and gives the controls back.
  StoreRecordDirectly(Record(3));
  // The page picks up the change from the stored record's report, not from its own write.
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.IsChecked(IDC_ENABLE_EQ); }, 8000));
  EXPECT_TRUE(panel.IsEnabled(IDC_EQ_BAND_FIRST + 9));
  EXPECT_TRUE(panel.IsEnabled(IDC_PRESETS));
  panel.Click(IDC_ENABLE_EQ);
  EXPECT_TRUE(WaitForStoredRender([](const RenderSettingsRecord& r) { return r.eqEnabled == 0; }, 10000));
  panel.Click(IDC_ENABLE_EQ);
  EXPECT_TRUE(WaitForStoredRender([](const RenderSettingsRecord& r) { return r.eqEnabled == 1; }, 10000));
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  EXPECT_FALSE(panel.IsEnabled(IDC_EQ_BAND_FIRST));
  EXPECT_FALSE(panel.IsEnabled(IDC_ENABLE_NOISE_CANCEL));
  panel.PressApply();
  EXPECT_EQ(fx->UInt32(kDisableSysFx, 7), 1u);
}

TEST_F(RenPageTest, NoiseCancellationTickIsStoredAndChangesElsewhereShow) {
  Open(3, Record(3));
  panel.Click(IDC_ENABLE_NOISE_CANCEL);
  EXPECT_TRUE(WaitForStoredRender([](const RenderSettingsRecord& r) { return r.stillvox == 1; }, 10000));
  RenderSettingsRecord rec = Record(3);
  rec.stillvox = 0;
  for (int b = 0; b < 10; ++b) rec.eqGains[b] = static_cast<float>(b) - 5.0f;
  StoreRecordDirectly(rec);
  EXPECT_TRUE(panel.PumpUntil([&] { return !panel.IsChecked(IDC_ENABLE_NOISE_CANCEL); }, 8000));
  // Gains are b - 5, so band 0 at -5 gives (12 + 5) * 2 = 34, and band 9 at 4 gives 16.
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.SliderPosition(IDC_EQ_BAND_FIRST) == 34; }, 8000));
  EXPECT_EQ(panel.SliderPosition(IDC_EQ_BAND_FIRST + 9), 16);
}

TEST_F(RenPageTest, BuiltInPresetsSetTheSliders) {
  Open(3, Record(3));
  // Built-in commands are 8100 plus the table row.
  panel.Command(8100 + 15);  // "Rock"
  std::vector<int> want;
  for (float g : g_builtInEqPresets[15].gains) want.push_back(BandPosition(g));
  EXPECT_EQ(Bands(), want);
  EXPECT_TRUE(WaitForStoredRender(
      [](const RenderSettingsRecord& r) { return GainsEqual(r.eqGains, g_builtInEqPresets[15].gains); }, 10000));
  // Row 18 is past the table, so the sliders stay where Rock put them.
  panel.Command(8100 + 18);  // past the table: nothing
  EXPECT_EQ(Bands(), want);
}

TEST_F(RenPageTest, PresetsSaveOverwriteReuseAHoleAndRemove) {
  RenderSettingsRecord rec = Record(3);
  rec.eqGains[0] = 2.5f;
  Open(3, rec);
  StorePresetText(0, L"Zero,0,0,0,0,0,0,0,0,0,0");
  StorePresetBytes(1, L"", 0);
  StorePresetText(2, L"Party,1,1,1,1,1,1,1,1,1,1");
  ASSERT_EQ(StoredPresetText(0), u"Zero,0,0,0,0,0,0,0,0,0,0");
  ASSERT_EQ(StoredPresetText(1), u"");
  AnswerAddPreset(L"pARTY");
  panel.Command(ID_ADD_PRESET_CMD);
  // The case-insensitive match rewrites slot 2; the gains come from the sliders, 2.5 in band 0,
  // each with one decimal.
  EXPECT_EQ(StoredPresetText(2), u"pARTY,2.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
  AnswerAddPreset(L"A name that is far too long");
  panel.Command(ID_ADD_PRESET_CMD);
  // The long name goes into the empty value at 1, cut to 20 characters.
  EXPECT_EQ(StoredPresetText(1).substr(0, 21), u"A name that is far t,");
  // Applying a user preset moves the sliders like a built-in one.
  panel.Command(8200 + 0);
  // Command 8200 applies the preset at index 0, all zero, which puts band 0 in the middle at 24.
  EXPECT_EQ(panel.SliderPosition(IDC_EQ_BAND_FIRST), 24);
  // Remove "Zero" through the dialog: its value becomes a hole.
  WhenShown([] {
    HWND dlg = FindWindowW(nullptr, L"Remove Preset");
    if (!dlg) return false;
    HWND list = GetDlgItem(dlg, IDC_PRESET_LIST);
    // The search starts from the top because -1 is passed as the start index, and the found row is
    // then selected.
    LRESULT at = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"Zero"));
    SendMessageW(list, LB_SETSEL, TRUE, at);
    SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
    return true;
  });
  panel.Command(ID_REMOVE_PRESET_CMD);
  EXPECT_EQ(StoredPresetText(0), u"");
  EXPECT_EQ(StoredPresetText(2).substr(0, 6), u"pARTY,");
}

TEST_F(RenPageTest, PresetMenuOpensWithUserPresets) {
  StorePresetText(0, L"Mine,0,0,0,0,0,0,0,0,0,0");
  StorePresetText(1, L"Loud,6,6,6,6,6,6,6,6,6,6");
  Open(3, Record(3));
  bool shown = false;
  int ticks = 0;
  WhenShown([&] {
    // #32768 is the system's window class for popup menus.
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || ++ticks < 3) return false;  // let it paint
    RECT m;
    GetWindowRect(menu, &m);
    shown = m.right > m.left;
    EXPECT_TRUE(panel.Screenshot(ScreenshotPath("speaker_presets_menu.png"), menu));
    EndMenu();
    return true;
  });
  panel.Click(IDC_PRESETS);
  EXPECT_TRUE(shown);
}

TEST_F(RenPageTest, BadStoredPresetsLeaveThePageWorking) {
  std::mt19937 rng(1406);
  const wchar_t unterminated[] = {L'N', L'o', L',', L'1', L',', L'2'};
  StorePresetBytes(0, unterminated, sizeof unterminated);
  StorePresetText(1, L"abcdefghijklmnopqrstuvwxyz0123456789,3,3,3,3,3,3,3,3,3,3");
  StorePresetText(2, L",,,,,,,,,,,,,,,,,");
  StorePresetText(3, L"nan,nan,inf,-inf,1e40,-1e40,x,,7");
  std::vector<uint8_t> noise(300);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  StorePresetBytes(4, noise.data(), static_cast<DWORD>(noise.size()));
  StorePresetBytes(5, noise.data(), 700);
  StorePresetBytes(6, noise.data(), 40, REG_BINARY);
  Open(3, Record(3));
  // Applying each user command, bad values included, must leave every slider inside 0..48.
  for (unsigned command = 8200; command < 8207; ++command) {
    panel.Command(command);
    for (int p : Bands()) {
      EXPECT_GE(p, 0);
      EXPECT_LE(p, 48);
    }
  }
  WhenShown([] {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu) return false;
    EndMenu();
    return true;
  });
  panel.Click(IDC_PRESETS);
  // A built-in preset must still apply and be stored after all the bad values have been read.
  panel.Command(8100 + 4);
  EXPECT_TRUE(WaitForStoredRender(
      [](const RenderSettingsRecord& r) { return GainsEqual(r.eqGains, g_builtInEqPresets[4].gains); }, 10000));
}

TEST_F(RenPageTest, SurroundFromThePlugIn) {
  struct Case {
    uint32_t flags;
    const wchar_t* options;  // VXSURROUND_OPTIONS
    const wchar_t* refuse;   // VXSURROUND_REFUSE_LOAD
    bool shown, ticked, optionsShown, optionsEnabled;
  } cases[] = {
      {0x8000, L"0", nullptr, true, false, false, false},
      {0xC000, nullptr, nullptr, true, true, true, true},
      {0x8000, nullptr, nullptr, true, false, true, false},
      {0x4000, nullptr, nullptr, false, false, false, false},
      {0xC000, nullptr, L"1", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SetEnvironmentVariableW(L"VXSURROUND_OPTIONS", c.options);
    SetEnvironmentVariableW(L"VXSURROUND_REFUSE_LOAD", c.refuse);
    RenderSettingsRecord rec = Record(3);
    rec.surroundFlags = c.flags;
    SpeakerPage page;
    page.Open(3, rec);
    EXPECT_EQ(page.panel.IsShown(IDC_SURROUND_GROUP), c.shown);
    EXPECT_EQ(page.panel.IsShown(IDC_ENABLE_SURROUND), c.shown);
    EXPECT_EQ(page.panel.IsShown(IDC_SURROUND_OPTIONS), c.optionsShown);
    if (!c.shown) continue;
    wchar_t text[64];
    GetWindowTextW(page.panel.Control(IDC_ENABLE_SURROUND), text, 64);
    // The caption comes from the plug-in's VXGetEnableString.
    EXPECT_STREQ(text, L"Enable Test Surround");
    EXPECT_EQ(page.panel.IsChecked(IDC_ENABLE_SURROUND), c.ticked);
    if (c.optionsShown) {
      EXPECT_EQ(page.panel.IsEnabled(IDC_SURROUND_OPTIONS), c.optionsEnabled);
    }
  }
}

// Puts the plug-in without VXProcessFloat in the place of the complete one
// beside the page while it lives.
class IncompletePlugIn {
 public:
  // The complete plug-in is moved aside and the build without VXProcessFloat copied into its name;
  // the destructor moves the complete one back.
  IncompletePlugIn() {
    MoveFileExA(plugIn.c_str(), complete.c_str(), MOVEFILE_REPLACE_EXISTING);
    placed = CopyFileA((ProgramFolder() + "incomplete_surround\\VXSurround.dll").c_str(), plugIn.c_str(), FALSE);
  }
  ~IncompletePlugIn() { MoveFileExA(complete.c_str(), plugIn.c_str(), MOVEFILE_REPLACE_EXISTING); }
  const std::string plugIn = ProgramFolder() + "VXSurround.dll";
  const std::string complete = ProgramFolder() + "VXSurround.complete";
  bool placed = false;
};

TEST_F(RenPageTest, SurroundPlugInMissingAnExportHidesTheControls) {
  RenderSettingsRecord rec = Record(3);
  rec.surroundFlags = 0xC000;
  {
    IncompletePlugIn incomplete;
    ASSERT_TRUE(incomplete.placed);
    Open(3, rec);
    EXPECT_FALSE(panel.IsShown(IDC_SURROUND_GROUP));
    EXPECT_FALSE(panel.IsShown(IDC_ENABLE_SURROUND));
    EXPECT_FALSE(panel.IsShown(IDC_SURROUND_OPTIONS));
    Close();
  }
  // The complete plug-in is back beside the page, so the same record shows the surround controls
  // again.
  Open(3, rec);  // the complete one back in its place
  EXPECT_TRUE(panel.IsShown(IDC_ENABLE_SURROUND));
}

TEST_F(RenPageTest, SurroundSwitchWritesOnlyItsBitAndOpensOptions) {
  RenderSettingsRecord rec = Record(3);
  rec.surroundFlags = 0xC001;
  Open(3, rec);
  // The plug-in runs in this process, so its counter of shown dialogs is visible in this process's
  // environment.
  panel.Click(IDC_SURROUND_OPTIONS);
  wchar_t shown[8] = L"";
  GetEnvironmentVariableW(L"VXSURROUND_OPTIONS_SHOWN", shown, 8);
  EXPECT_STREQ(shown, L"1");
  panel.Click(IDC_ENABLE_SURROUND);
  // Unticking clears only 0x4000: 0xC001 becomes 0x8001, the low bit untouched, and the options
  // button is disabled.
  EXPECT_TRUE(WaitForStoredRender([](const RenderSettingsRecord& r) { return r.surroundFlags == 0x8001; }, 10000));
  EXPECT_FALSE(panel.IsEnabled(IDC_SURROUND_OPTIONS));
  EXPECT_TRUE(panel.Screenshot(ScreenshotPath("speaker_surround.png")));
}

TEST_F(RenPageTest, LinkAreaCountsItsEdgesAndOpensTheAddress) {
  Open(3, Record(3));
  RECT r = panel.ControlRect(IDC_LINK);
  // Points on the right and bottom edges count as inside; one pixel past any edge counts as
  // outside.
  CheckLinkHoverAndClick(panel, {{r.left, r.top}, {r.right, r.bottom}},
                         {{r.right + 1, r.top}, {r.left, r.bottom + 1}, {r.left - 1, r.top}, {r.left, r.top - 1}});
}

TEST_F(RenPageTest, RightToLeftLanguages) {
  // Runs only when the UI language reads right to left.
  if (!UILanguageIsRightToLeft()) GTEST_SKIP() << "run with LC_ALL=ar_SA.UTF-8 or he_IL.UTF-8";
  Open(3, Record(3));
  EXPECT_TRUE(GetWindowLongW(panel.CurrentPage(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  wchar_t text[64];
  GetWindowTextW(panel.Control(IDC_ENABLE_EQ), text, 64);
  EXPECT_STREQ(text, L"Enable Graphic Equalizer");
  char name[32];
  snprintf(name, sizeof name, "speaker_rtl_%u.png", GetUserDefaultUILanguage());
  EXPECT_TRUE(panel.Screenshot(ScreenshotPath(name)));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The settings service the pages talk to is installed before any test runs.
  InstallPageTestService();
  return RUN_ALL_TESTS();
}

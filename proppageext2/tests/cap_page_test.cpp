// The microphone page in a sheet of the test's own, under an X server, with
// the settings service behind it.
#include <gtest/gtest.h>

#include <map>

#include "audio_prop_page.h"
#include "cap_page_resource.h"
#include "com_module.h"
#include "child_process.h"
#include "fx_property_keys.h"
#include "page_test_support.h"
#include "service_fixture.h"
#include "test_wait.h"

namespace {

// The key the page writes for disabling system effects, so the store can be checked directly.
constexpr PROPERTYKEY kDisableSysFx = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

// Every control whose place or visibility the layout tests compare.
const int kAllIds[] = {IDC_ENHANCEMENTS_GROUP, IDC_NOISE_CANCEL,  IDC_ECHO_CANCEL,      IDC_LIGHT_BEAM,
                       IDC_AGGRESSIVE_BEAM,    IDC_BEAM_LABEL,    IDC_BEAM_SLIDER,      IDC_BEAM_PICTURE,
                       IDC_MIC_BOOST_GROUP,    IDC_MIC_BOOST_SLIDER, IDC_MIC_BOOST_LABEL, IDC_LOGO,
                       IDC_LINK_BUTTON,        IDC_DISABLE_ENHANCEMENTS};

// A valid record offering `features`, with a gain of 10, which is boost position 0.
CaptureSettingsRecord Record(uint32_t features) {
  CaptureSettingsRecord r{};
  r.magic = VX_FILTERS_MAGIC;
  r.features = features;
  r.micGain = 10;
  return r;
}

// One opening of the page, for tests that open several.
class MicPage {
 public:
  ~MicPage() { TearDown(); }
  // The record reaches the service before the page opens, so the first load already sees it. With
  // withStore false, the page opens with no FX property store.
  void Open(uint32_t fxMask, const CaptureSettingsRecord& stored, bool withStore = true) {
    StoreRecordDirectly(stored);
    fx = new TestFxStore;
    fx->SetUInt32(PKEY_VXCapture_Features, fxMask);
    fx->SetUInt32(kDisableSysFx, 0);
    ASSERT_TRUE(OpenPage(panel, withStore ? fx : nullptr, L"Microphone Properties"));
  }
  void TearDown() {
    // The sheet closes before the extension is released, and the store goes last.
    panel.CloseSheet();
    panel.ReleaseExtension();
    if (fx) fx->Release();
    fx = nullptr;
  }
  std::map<int, RECT> Rects() {
    std::map<int, RECT> out;
    for (int id : kAllIds) out[id] = panel.ControlRect(id);
    return out;
  }

  CVXSoundPanel panel;
  TestFxStore* fx = nullptr;
};

// Overriding TearDown settles the name that both bases declare, and runs the page teardown after
// every test.
class CapPageTest : public ::testing::Test, public MicPage {
 protected:
  void TearDown() override { MicPage::TearDown(); }
};

struct MaskCase {
  uint32_t mask;
  const char* shot;               // screenshot name, or null
  std::vector<int> hidden;        // besides the boost group, always hidden
  std::map<int, int> pitchesUp;   // control -> rows moved up
  bool beamGone;                  // the shift below the beam adds the beam's depth
};

// All five low feature bits, with the arrix2 switch set, so the beam controls have something to
// show.
CaptureSettingsRecord LightBeamOn() {
  CaptureSettingsRecord r = Record(0x1F);
  r.arrix2 = 1;
  return r;
}

TEST(CapPageLayout, CompactionTable) {
  // The template's own places, from a page that hides nothing of the rows.
  std::map<int, RECT> full;
  int pitch = 0, depth = 0;
  {
    MicPage t;
    t.Open(0x1F, LightBeamOn());
    full = t.Rects();
    // pitch and depth are measured exactly the way ComputeMicLayout's arguments are described.
    pitch = full[IDC_AGGRESSIVE_BEAM].top - full[IDC_LIGHT_BEAM].top;
    depth = full[IDC_BEAM_SLIDER].bottom - full[IDC_AGGRESSIVE_BEAM].bottom;
    t.TearDown();
  }
  ASSERT_GT(pitch, 10);
  ASSERT_GT(depth, pitch);
  const std::vector<int> beam = {IDC_BEAM_LABEL, IDC_BEAM_SLIDER, IDC_BEAM_PICTURE};
  // For 0x1E, only the noise row is hidden, so every later row and the beam slider move up one
  // pitch, and below is 1 * pitch. For 0x09, two rows and the beam go, so below is 2 * pitch +
  // depth, and the logo and link move half of that.
  const std::vector<MaskCase> cases = {
      {0x1F, "mic_0x1F.png", {}, {}, false},
      {0x11F, "mic_0x11F.png", {}, {}, false},
      {0x1E, nullptr, {IDC_NOISE_CANCEL}, {{IDC_ECHO_CANCEL, 1}, {IDC_LIGHT_BEAM, 1}, {IDC_AGGRESSIVE_BEAM, 1}, {IDC_BEAM_SLIDER, 1}}, false},
      {0x09, "mic_0x09.png", {IDC_LIGHT_BEAM, IDC_AGGRESSIVE_BEAM, IDC_BEAM_LABEL, IDC_BEAM_SLIDER, IDC_BEAM_PICTURE}, {}, true},
      {0x13F, "mic_0x13F.png", {IDC_ENHANCEMENTS_GROUP, IDC_NOISE_CANCEL, IDC_ECHO_CANCEL, IDC_LIGHT_BEAM, IDC_AGGRESSIVE_BEAM, IDC_BEAM_LABEL, IDC_BEAM_SLIDER, IDC_BEAM_PICTURE}, {}, true},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.mask);
    MicPage t;
    t.Open(c.mask, LightBeamOn());
    auto rects = t.Rects();
    for (int id : kAllIds) {
      // The boost controls are expected to be hidden in every case here.
      bool hidden = id == IDC_MIC_BOOST_GROUP || id == IDC_MIC_BOOST_SLIDER || id == IDC_MIC_BOOST_LABEL ||
                    std::find(c.hidden.begin(), c.hidden.end(), id) != c.hidden.end();
      EXPECT_EQ(t.panel.IsShown(id), !hidden) << id;
    }
    for (auto [id, rows] : c.pitchesUp) EXPECT_EQ(full[id].top - rects[id].top, rows * pitch) << id;
    int missing = 0;
    for (int id : {IDC_NOISE_CANCEL, IDC_ECHO_CANCEL, IDC_LIGHT_BEAM, IDC_AGGRESSIVE_BEAM})
      missing += std::find(c.hidden.begin(), c.hidden.end(), id) != c.hidden.end();
    // Mirrors belowShift: the missing rows, plus the beam's depth when the beam is gone.
    const int below = missing * pitch + (c.beamGone ? depth : 0);
    EXPECT_EQ(full[IDC_MIC_BOOST_GROUP].top - rects[IDC_MIC_BOOST_GROUP].top, below);
    EXPECT_EQ(full[IDC_LOGO].top - rects[IDC_LOGO].top, below / 2);
    EXPECT_EQ(full[IDC_LINK_BUTTON].top - rects[IDC_LINK_BUTTON].top, below / 2);
    // The group box keeps its top, and only its bottom rises, by the same amount as the boost
    // group.
    EXPECT_EQ(rects[IDC_ENHANCEMENTS_GROUP].top, full[IDC_ENHANCEMENTS_GROUP].top);
    EXPECT_EQ((full[IDC_ENHANCEMENTS_GROUP].bottom - rects[IDC_ENHANCEMENTS_GROUP].bottom), below);
    EXPECT_EQ(rects[IDC_DISABLE_ENHANCEMENTS].top, full[IDC_DISABLE_ENHANCEMENTS].top);
    if (c.shot) {
      EXPECT_TRUE(t.panel.Screenshot(ScreenshotPath(c.shot)));
    }
    // Called here so each case's sheet is gone before the next one opens. The destructor's second
    // call finds fx already null.
    t.TearDown();
  }
}

TEST_F(CapPageTest, StatesComeFromTheRecordAndHiddenRowsStayOff) {
  CaptureSettingsRecord rec = Record(0x1F);
  rec.stillvox = 1;
  rec.arrix3 = 1;
  rec.wavecalm = 1;
  Open(0x19, rec);  // no beam rows, so the beam switch is cleared
  EXPECT_TRUE(panel.IsChecked(IDC_NOISE_CANCEL));
  EXPECT_TRUE(panel.IsChecked(IDC_ECHO_CANCEL));
  EXPECT_FALSE(panel.IsChecked(IDC_AGGRESSIVE_BEAM));
  // A report turning a hidden beam row on must not bring the beam back.
  rec.arrix2 = 1;
  rec.arrix3 = 0;
  // A direct store reaches the page only through the notify thread's reload; Pump lets that post
  // arrive.
  StoreRecordDirectly(rec);
  panel.Pump(1500);
  EXPECT_FALSE(panel.IsShown(IDC_BEAM_PICTURE));
  EXPECT_FALSE(panel.IsShown(IDC_LIGHT_BEAM));
  // Unticking disable again re-enables the controls, and the hidden beam must stay hidden through
  // that.
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  EXPECT_FALSE(panel.IsShown(IDC_BEAM_PICTURE));
}

TEST_F(CapPageTest, TickingNoiseCancellationReachesTheServiceAndAnotherProcess) {
  Open(0x1F, Record(0x1F));
  ChildProcess watcher;
  ASSERT_TRUE(watcher.Start(Quoted(ProgramFolder() + "settings_peer.exe") + " watch"));
  ASSERT_EQ(watcher.WaitForLine("ready", ProgramStartAllowanceMs()), 0) << watcher.Output();
  // Its watch may not be armed yet: store a beam direction until it reports one.
  int direction = 0;
  int from = 0;
  // Each probe stores a new direction. `from` skips the lines that were printed before that probe,
  // so only a line for this very direction shows the watch is live.
  ASSERT_TRUE(RetryUntilSeen(
      [&] {
        from = static_cast<int>(watcher.Lines().size());
        CaptureSettingsRecord probe = Record(0x1F);
        probe.beamDirection = ++direction;
        StoreRecordDirectly(probe);
      },
      [&] {
        panel.Pump(10);
        return watcher.WaitForLine("capture 4 " + std::to_string(direction), 0, from) >= 0;
      }))
      << watcher.Output();
  // The click must reach the service's record, the other process and the checkbox itself.
  panel.Click(IDC_NOISE_CANCEL);
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.stillvox == 1; }, 10000));
  EXPECT_GE(watcher.WaitForLine("capture 0 1", 10000), 0) << watcher.Output();
  EXPECT_TRUE(panel.IsChecked(IDC_NOISE_CANCEL));
  watcher.SendLine("quit");
  watcher.Wait(10000);
}

// Two switches ticked before any reload: the second write starts from the
// first, not from the record loaded when the page opened.
TEST_F(CapPageTest, WritesBeforeAReloadKeepEachOther) {
  StoreRecordDirectly(Record(0x1F));
  // Records the packets the page sends, so the test can count the writes.
  CVXSettingsPacketRecorder recorder;
  ASSERT_TRUE(recorder.stopped);
  Open(0x1F, Record(0x1F));
  panel.Click(IDC_NOISE_CANCEL);
  panel.Click(IDC_ECHO_CANCEL);
  panel.Pump(500);
  const std::vector<CaptureSettingsRecord> sent = recorder.Records<CaptureSettingsRecord>();
  // One write per click. Both keep stillvox on, and exactly one of them adds wavecalm. Had the
  // second write started from the record loaded at opening, it would carry stillvox 0.
  ASSERT_EQ(sent.size(), 2u);
  int bothOn = 0;
  for (const CaptureSettingsRecord& r : sent) {
    EXPECT_EQ(r.stillvox, 1u);
    bothOn += r.wavecalm == 1u;
  }
  EXPECT_EQ(bothOn, 1);
}

TEST_F(CapPageTest, ChangesMadeElsewhereRefreshThePage) {
  Open(0x1F, Record(0x1F));
  CaptureSettingsRecord rec = Record(0x1F);
  rec.arrix3 = 1;
  rec.beamDirection = 20;
  StoreRecordDirectly(rec);
  // The values only appear after the notify thread reloads, so the test pumps until then.
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.IsChecked(IDC_AGGRESSIVE_BEAM); }, 8000));
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.SliderPosition(IDC_BEAM_SLIDER) == 16; }, 8000));
  EXPECT_TRUE(panel.IsEnabled(IDC_BEAM_SLIDER));
  EXPECT_TRUE(panel.IsShown(IDC_BEAM_PICTURE));
  rec.beamDirection = 500;  // far from every direction: the slider stays where it is
  StoreRecordDirectly(rec);
  panel.Pump(1500);
  EXPECT_EQ(panel.SliderPosition(IDC_BEAM_SLIDER), 16);
}

// Colours of the beam picture (bitmap 1015, 41 x 21, its cone pointing down
// from the top centre) as the screen shows it.
constexpr COLORREF kBeamBackground = RGB(240, 240, 240);
constexpr COLORREF kBeamPivot = RGB(40, 40, 40);
constexpr COLORREF kConeRow15 = RGB(75, 165, 230);
constexpr COLORREF kConeRow20 = RGB(90, 190, 240);

struct PicturePixel {
  int x, y;
  COLORREF colour;
};

// Looks up pixels of the sheet capture at offsets inside the picture control. The capture is RGB,
// 3 bytes per pixel, w pixels per row. Example: with the picture at (100, 50) in the sheet, pixel
// (20, 15) starts at ((50 + 15) * w + 120) * 3.
void ExpectBeamPicture(CVXSoundPanel& panel, std::initializer_list<PicturePixel> pixels) {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  ASSERT_TRUE(panel.CaptureSheet(&rgb, &w, &h));
  RECT sheet, picture;
  GetWindowRect(panel.Sheet(), &sheet);
  GetWindowRect(panel.Control(IDC_BEAM_PICTURE), &picture);
  // The size checks are what make the fixed pixel coordinates meaningful.
  ASSERT_EQ(picture.right - picture.left, 41);
  ASSERT_EQ(picture.bottom - picture.top, 21);
  for (const PicturePixel& p : pixels) {
    const size_t at = (size_t(picture.top - sheet.top + p.y) * w + (picture.left - sheet.left + p.x)) * 3;
    ASSERT_LT(at + 2, rgb.size());
    EXPECT_EQ(RGB(rgb[at], rgb[at + 1], rgb[at + 2]), p.colour) << p.x << "," << p.y;
  }
}

TEST_F(CapPageTest, BeamSliderWritesTheDirection) {
  CaptureSettingsRecord rec = Record(0x1F);
  rec.arrix2 = 1;
  rec.beamDirection = 0;
  Open(0x1F, rec);
  // Angle 0: the bitmap as it is.
  ExpectBeamPicture(panel, {{20, 0, kBeamPivot}, {20, 15, kConeRow15}, {20, 20, kConeRow20}, {0, 20, kBeamBackground},
                            {40, 20, kBeamBackground}, {6, 5, kBeamBackground}, {34, 5, kBeamBackground}});
  rec.beamDirection = 25;
  StoreRecordDirectly(rec);
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.SliderPosition(IDC_BEAM_SLIDER) == 17; }, 8000));
  // Slider position 0 must store -72, and position 24 must store 72.
  panel.DragSlider(IDC_BEAM_SLIDER, 0);
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == -72; }, 10000));
  // -72: turned clockwise on the screen, the cone reaches up to the left; the
  // corners it leaves take the bitmap's top-left colour.
  ExpectBeamPicture(panel, {{20, 0, kBeamPivot}, {6, 5, kConeRow15}, {34, 5, kBeamBackground}, {20, 15, kBeamBackground},
                            {0, 20, kBeamBackground}, {40, 20, kBeamBackground}, {40, 0, kBeamBackground}});
  panel.DragSlider(IDC_BEAM_SLIDER, 24);
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == 72; }, 10000));
  ExpectBeamPicture(panel, {{20, 0, kBeamPivot}, {34, 5, kConeRow15}, {6, 5, kBeamBackground}, {20, 15, kBeamBackground},
                            {0, 20, kBeamBackground}, {40, 20, kBeamBackground}, {0, 0, kBeamBackground}});
  EXPECT_TRUE(panel.Screenshot(ScreenshotPath("mic_beam_72.png")));
}

TEST_F(CapPageTest, DisableWaitsForApply) {
  Open(0x1F, Record(0x1F));
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  EXPECT_FALSE(panel.IsEnabled(IDC_NOISE_CANCEL));
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  EXPECT_TRUE(panel.IsEnabled(IDC_NOISE_CANCEL));
  HWND apply = GetDlgItem(panel.Sheet(), 0x3021);
  // Ticking and then unticking returns to the opening value, so Apply stays off. A net change
  // turns it on.
  EXPECT_FALSE(IsWindowEnabled(apply));
  panel.Click(IDC_DISABLE_ENHANCEMENTS);
  EXPECT_TRUE(IsWindowEnabled(apply));
  // Nothing reaches the FX store before Apply. After Apply, both the property and the service
  // record show disabled.
  EXPECT_EQ(fx->UInt32(kDisableSysFx, 7), 0u);
  panel.PressApply();
  EXPECT_EQ(fx->UInt32(kDisableSysFx, 7), 1u);
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.sysFxDisabled == 1; }, 10000));
}

TEST_F(CapPageTest, BadFxMasksHideEverything) {
  // Each mask is rejected whole. The page then shows neither group, while the disable box stays.
  for (uint32_t bad : {0x13Fu, 0x16Fu, 0xFFFFFFFFu}) {
    MicPage t;
    t.Open(bad, Record(0x1F));
    EXPECT_FALSE(t.panel.IsShown(IDC_ENHANCEMENTS_GROUP)) << bad;
    EXPECT_FALSE(t.panel.IsShown(IDC_MIC_BOOST_GROUP)) << bad;
    EXPECT_TRUE(t.panel.IsShown(IDC_DISABLE_ENHANCEMENTS)) << bad;
    t.TearDown();
  }
}

TEST_F(CapPageTest, LinkAreaIsTheButtonInflatedAndOpensTheAddress) {
  Open(0x09, Record(0x09));  // the link has moved up with the rows
  RECT r = panel.ControlRect(IDC_LINK_BUTTON);
  // Inside points stop one short of the right and bottom edges, the way PtInRect treats them.
  InflateRect(&r, 5, 4);
  CheckLinkHoverAndClick(panel, {{r.left, r.top}, {r.right - 1, r.bottom - 1}},
                         {{r.right, r.top}, {r.left, r.bottom}, {r.left - 1, r.top}, {r.left, r.top - 1}});
  CVXShellCallRecorder shell;
  panel.Click(IDC_LINK_BUTTON);
  // Exactly one shell open per click on the link.
  ASSERT_EQ(shell.Calls().size(), 1u);
  ExpectOpenedLink(shell.Calls()[0]);
}

TEST_F(CapPageTest, RightToLeftLanguages) {
  if (!UILanguageIsRightToLeft()) GTEST_SKIP() << "run with LC_ALL=ar_SA.UTF-8 or he_IL.UTF-8";
  Open(0x1F, Record(0x1F));
  EXPECT_TRUE(GetWindowLongW(panel.CurrentPage(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  // The page is mirrored, but the beam slider is not.
  EXPECT_FALSE(GetWindowLongW(panel.Control(IDC_BEAM_SLIDER), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  wchar_t text[64];
  GetWindowTextW(panel.Control(IDC_NOISE_CANCEL), text, 64);
  EXPECT_STREQ(text, L"Noise cancellation");  // no table of its own: English
  char name[32];
  snprintf(name, sizeof name, "mic_rtl_%u.png", GetUserDefaultUILanguage());
  EXPECT_TRUE(panel.Screenshot(ScreenshotPath(name)));
}

// Stands in for the platform call and always refuses, as if the sheet page could not be made.
HPROPSHEETPAGE WINAPI NoSheetPage(LPCPROPSHEETPAGEW) { return nullptr; }

// A sheet page the platform cannot make, for the AddPages in the scope.
class SheetPageRefusal {
 public:
  SheetPageRefusal() { g_pfnCreatePropertySheetPage = NoSheetPage; }
  ~SheetPageRefusal() { g_pfnCreatePropertySheetPage = CreatePropertySheetPageW; }
  SheetPageRefusal(const SheetPageRefusal&) = delete;
  SheetPageRefusal& operator=(const SheetPageRefusal&) = delete;
};

// Reads the count without changing it: the AddRef and Release pair returns it as it stood.
ULONG RefsOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Without its sheet page: E_OUTOFMEMORY, the page object gone, nothing handed
// to the sheet and no reference held for a page.
TEST(CapPageShell, APageTheSheetCannotMakeIsDeletedAndNothingAdded) {
  StoreRecordDirectly(Record(0x1F));
  auto* fx = new TestFxStore;
  fx->SetUInt32(PKEY_VXCapture_Features, 0x1F);
  IShellPropSheetExt* ext = nullptr;
  ASSERT_EQ(CreateAudioPropPage(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext)), S_OK);
  const long locks = vxcom::ModuleLockCount();
  {
    CVXSoundPanel panel;
    panel.UseExtension(ext);
    {
      SheetPageRefusal refusal;
      EXPECT_EQ(panel.AddPages(fx, L"{endpoint}"), E_OUTOFMEMORY);
    }
    EXPECT_EQ(panel.PageCount(), 0u);
    EXPECT_EQ(static_cast<CVXAudioPropPage*>(ext)->m_pPage, nullptr);
    // The page object is deleted, so its module lock is gone and the count is back to what it was
    // before AddPages.
    EXPECT_EQ(vxcom::ModuleLockCount(), locks) << "a page object still lives";
    // Only the creation reference is left, which the panel took over.
    EXPECT_EQ(RefsOf(ext), 1u);
  }
  // When the panel goes, the extension goes with it, leaving one lock fewer than was counted after
  // it was made.
  EXPECT_EQ(vxcom::ModuleLockCount(), locks - 1);
  // Every reference on the store except the test's own has been dropped.
  EXPECT_EQ(fx->Refs(), 1u);
  fx->Release();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The settings service is installed once, before any test runs.
  InstallPageTestService();
  return RUN_ALL_TESTS();
}

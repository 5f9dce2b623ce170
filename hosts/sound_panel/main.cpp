// The Sound control panel's part for the demo: shows a page DLL's page for
// an endpoint, ticks a box and moves a slider on it as a user would, and
// prints the stored record after each change, with a screenshot of each step.
//   sound_panel mic <page.dll> <out folder>
//   sound_panel speaker <page.dll> <out folder>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fx_property_keys.h"
#include "memory_property_store.h"
#include "settings_key.h"
#include "settings_records.h"
#include "sound_panel.h"

namespace {

// Class ids of the microphone and speaker pages; Run picks one by its mic argument.
constexpr CLSID kMicPageClass = {0xE45A8717, 0xEDCD, 0x4CBE, {0x81, 0xDB, 0xC6, 0x04, 0x62, 0x71, 0x0C, 0x68}};
constexpr CLSID kSpeakerPageClass = {0x062FB584, 0x32B4, 0x4C6A, {0xA4, 0x6B, 0x2B, 0x45, 0xFD, 0xB3, 0xB1, 0x48}};
// This key is set to 0 in the FX store for both endpoint kinds before the page class is created.
constexpr PROPERTYKEY kDisableSysFx = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

// The page's control ids the demo touches.
constexpr int kMicNoiseCancel = 217, kMicLightBeam = 218, kMicBeamSlider = 1007;
constexpr int kSpeakerNoiseCancel = 1033, kSpeakerBand250 = 1010;

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

// Reads at most 256 bytes of the stored capture value and fills out only if AcceptCaptureRecord
// takes the bytes read; false when either the read or the check fails.
bool StoredCapture(CaptureSettingsRecord* out) {
  uint8_t buf[256];
  DWORD size = 0;
  return ReadSettingsValue(kCaptureValueName, buf, sizeof buf, &size) && AcceptCaptureRecord(buf, size, out);
}

bool StoredRender(RenderSettingsRecord* out) {
  uint8_t buf[256];
  DWORD size = 0;
  return ReadSettingsValue(kRenderValueName, buf, sizeof buf, &size) && AcceptRenderRecord(buf, size, out);
}

void PrintCapture() {
  CaptureSettingsRecord r;
  // Returning Say's void result prints the message and leaves the function in one statement.
  if (!StoredCapture(&r)) return Say("    stored capture record: none accepted\n");
  Say("    stored capture record: features 0x%X stillvox %u arrix2 %u arrix3 %u wavecalm %u beamDirection %d\n",
      r.features, r.stillvox, r.arrix2, r.arrix3, r.wavecalm, r.beamDirection);
}

void PrintRender() {
  RenderSettingsRecord r;
  if (!StoredRender(&r)) return Say("    stored render record: none accepted\n");
  Say("    stored render record: features 0x%X stillvox %u eqEnabled %u surroundFlags 0x%X gains", r.features,
      r.stillvox, r.eqEnabled, r.surroundFlags);
  for (float g : r.eqGains) Say(" %.1f", g);
  Say("\n");
}

// Each wait pumps the sheet's messages for up to 10 seconds while it polls the stored record, so
// the page keeps running while the test waits for the stored record to change.
template <class Test>
bool WaitForStored(CVXSoundPanel& panel, Test test) {
  return panel.PumpUntil(test, 10000);
}

// Widens byte by byte, so only ASCII characters in the path come through unchanged.
std::wstring Wide(const char* s) { return std::wstring(s, s + strlen(s)); }

// The steps run in order: load and register the DLL, fill the FX store, create the page class, add
// its pages, show the sheet. Returns 0 only when both changes were seen in the stored record.
int Run(bool mic, const std::wstring& dll, const std::string& out) {
  CVXSoundPanel panel;
  if (!panel.Load(dll)) return Say("  cannot load the page DLL (%lu)\n", GetLastError()), 1;
  Say("  DllRegisterServer: 0x%08lX\n", static_cast<unsigned long>(panel.RegisterServer()));
  auto* fx = vxcom::CreateObject<CVXMemoryPropertyStore>();
  if (mic) {
    fx->SetUInt32(PKEY_VXCapture_Features, 0x1F);
  } else {
    fx->SetUInt32(PKEY_VXRender_Features, 3);
    fx->SetUInt32(PKEY_VXRender_Stillvox, 1);
  }
  fx->SetUInt32(kDisableSysFx, 0);
  HRESULT hr = panel.CreateExtension(mic ? kMicPageClass : kSpeakerPageClass);
  // AddPages runs only after creation succeeded, so hr holds the first failure.
  if (SUCCEEDED(hr)) hr = panel.AddPages(fx, const_cast<wchar_t*>(L"{0.0.1.00000000}.{demo-endpoint}"));
  Say("  class created, Initialize and AddPages: 0x%08lX, %zu page(s)\n", static_cast<unsigned long>(hr),
      panel.PageCount());
  int rc = 0;
  if (SUCCEEDED(hr) && panel.ShowSheet(mic ? L"Microphone Properties" : L"Speakers Properties")) {
    const char* name = mic ? "mic" : "speaker";
    panel.Pump(500);
    mic ? PrintCapture() : PrintRender();
    panel.Screenshot(out + "\\" + name + "_1_opened.png");
    Say("  page shown; screenshot %s_1_opened.png\n", name);

    const int box = mic ? kMicNoiseCancel : kSpeakerNoiseCancel;
    // want is the opposite of the box's current state, so the click flips it whatever state the
    // page opened with, and the wait below looks for that new value.
    const uint32_t want = panel.IsChecked(box) ? 0 : 1;
    panel.Click(box);
    // For both endpoint kinds the noise cancellation box is checked against the stored record's
    // stillvox field.
    bool stored = mic ? WaitForStored(panel, [&] { CaptureSettingsRecord r; return StoredCapture(&r) && r.stillvox == want; })
                      : WaitForStored(panel, [&] { RenderSettingsRecord r; return StoredRender(&r) && r.stillvox == want; });
    Say("  %s noise cancellation: %s\n", want ? "ticked" : "unticked", stored ? "stored by the service" : "NOT stored");
    mic ? PrintCapture() : PrintRender();
    panel.Screenshot(out + "\\" + name + "_2_ticked.png");
    rc |= stored ? 0 : 1;

    if (mic) {
      panel.Click(kMicLightBeam);
      panel.DragSlider(kMicBeamSlider, 20);
      // After the slider is moved to position 20, the stored beamDirection is expected to read 39.
      stored = WaitForStored(panel, [] { CaptureSettingsRecord r; return StoredCapture(&r) && r.beamDirection == 39; });
      Say("  light beam forming on, beam slider dragged to 20 (39 degrees): %s\n", stored ? "stored" : "NOT stored");
      PrintCapture();
    } else {
      panel.DragSlider(kSpeakerBand250, 10);
      // Compares exactly against 7.0f, so band index 3 must be stored as that exact float after
      // the slider reaches position 10.
      stored = WaitForStored(panel, [] { RenderSettingsRecord r; return StoredRender(&r) && r.eqGains[3] == 7.0f; });
      Say("  250 Hz band dragged to +7.0 dB: %s\n", stored ? "stored" : "NOT stored");
      PrintRender();
    }
    rc |= stored ? 0 : 1;
    panel.Pump(300);
    panel.Screenshot(out + "\\" + name + "_3_slider.png");
    Say("  screenshots %s_2_ticked.png, %s_3_slider.png\n", name, name);
    panel.CloseSheet();
  } else {
    rc = 1;
  }
  // The extension and the FX store are released before CanUnloadNow, so its answer reflects what
  // the DLL still holds after both are gone.
  panel.ReleaseExtension();
  fx->Release();
  Say("  sheet closed; DllCanUnloadNow: %s\n", panel.CanUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "mic") != 0 && strcmp(argv[1], "speaker") != 0)) {
    Say("usage: sound_panel mic|speaker <page.dll> <out folder>\n");
    return 2;
  }
  // A failure here, e.g. because the folder already exists, is ignored.
  CreateDirectoryA(argv[3], nullptr);
  return Run(strcmp(argv[1], "mic") == 0, Wide(argv[2]), argv[3]);
}

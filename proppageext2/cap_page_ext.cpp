/*
 * Runs the microphone enhancements page. OnInitDialog reads the endpoint's disable-effects flag
 * and the offered feature mask, loads the switch states from the capture settings record, and
 * compacts the layout around the rows that are not offered. It then registers a change callback
 * and starts the notify thread. Switch and slider edits go into the record at once through
 * m_pending; only the disable-effects flag waits for Apply. The callback runs on the notify
 * thread: it writes the atomic switch fields and posts WM_SETTINGS_CHANGED, so all control updates
 * happen on the page's own thread.
 */
#include "cap_page_ext.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "beam_direction.h"
#include "cap_page_resource.h"
#include "fx_property_keys.h"
#include "mic_boost.h"
#include "page_strings.h"

namespace cap {

namespace {

// The rows in their template order, as MicLayout counts them.
constexpr int kRowIds[kMicRowCount] = {IDC_NOISE_CANCEL, IDC_ECHO_CANCEL, IDC_LIGHT_BEAM, IDC_AGGRESSIVE_BEAM};

int Checked(bool on) { return on ? BST_CHECKED : BST_UNCHECKED; }

}  // namespace

CVXPageExt::CVXPageExt() : CVXPageExtBase(IDD_MIC_PAGE), m_settings(true, FALSE) {}

// Callbacks are stopped before the page's members go away, because the registered callback holds a
// pointer to this page.
CVXPageExt::~CVXPageExt() { m_settings.StopCallbacks(); }

void CVXPageExt::SetTexts() {
  static constexpr struct {
    int control;
    UINT string;
  } kTexts[] = {{IDC_DISABLE_ENHANCEMENTS, IDS_DISABLE_MIC_ENHANCE}, {IDC_ENHANCEMENTS_GROUP, IDS_MIC_ENHANCEMENTS},
                {IDC_NOISE_CANCEL, IDS_NOISE_CANCELLATION},           {IDC_LIGHT_BEAM, IDS_LIGHT_BEAM},
                {IDC_AGGRESSIVE_BEAM, IDS_AGGRESSIVE_BEAM},           {IDC_ECHO_CANCEL, IDS_ECHO_CANCELLATION},
                {IDC_BEAM_LABEL, IDS_BEAM_DIRECTION},                 {IDC_MIC_BOOST_GROUP, IDS_MIC_BOOST}};
  for (const auto& t : kTexts) {
    std::wstring text;
    // A string that fails to load leaves the template's text in place.
    if (LoadLocalizedString(text, t.string)) SetDlgItemTextW(GetSafeHwnd(), t.control, text.c_str());
  }
}

BOOL CVXPageExt::OnInitDialog() {
  GetUILanguage();
  SetTexts();
  // Any result other than S_OK leaves the page as its template shows it: no layout changes, no
  // callbacks, no tooltips.
  if (ReadSysFxDisabled() != S_OK) return TRUE;
  // Brings the record's copy of the flag into line with the endpoint's value before the page shows
  // it.
  if (m_bDisabled != static_cast<int>(m_settings.m_record.sysFxDisabled)) WriteSysFxDisabledToRecord(m_bDisabled);
  CheckDlgButton(GetSafeHwnd(), IDC_DISABLE_ENHANCEMENTS, Checked(m_bDisabled));

  DWORD mask = 0;
  // If the mask cannot be read, the page works with no features.
  m_nFeatures = ReadFxDword(PKEY_VXCapture_Features, &mask) ? AcceptFxCaptureFeatures(mask) : 0;
  const CaptureSettingsRecord& rec = m_settings.m_record;
  // Each switch shows the record's value only when the record marks that feature; otherwise it
  // shows off.
  m_bNoiseCancel = (rec.features & CaptureFeature::Stillvox) ? static_cast<int>(rec.stillvox) : 0;
  m_bLightBeam = (rec.features & CaptureFeature::Arrix2) ? static_cast<int>(rec.arrix2) : 0;
  m_bAggressiveBeam = (rec.features & CaptureFeature::Arrix3) ? static_cast<int>(rec.arrix3) : 0;
  m_bEchoCancel = (rec.features & CaptureFeature::Wavecalm) ? static_cast<int>(rec.wavecalm) : 0;

  // Must run before RefreshCheckBoxes and UpdateControlStates, because it clears the state of
  // hidden rows and sets beamShown, which both of those read.
  CompactLayout();
  RefreshCheckBoxes();
  if (m_layout.boostShown) {
    SendMessageW(Item(IDC_MIC_BOOST_SLIDER), TBM_SETRANGEMAX, FALSE, kMicBoostMax);
    UpdateMicBoostSlider();
  } else {
    for (int id : {IDC_MIC_BOOST_GROUP, IDC_MIC_BOOST_SLIDER, IDC_MIC_BOOST_LABEL}) ShowItem(id, false);
  }
  UpdateControlStates();

  // The notify target is set before the callback is registered, because OnSettingsChanged ignores
  // every call while it is null.
  m_hNotifyTarget = GetSafeHwnd();
  m_settings.RegisterCallback(OnSettingsChanged, this);
  m_settings.StartNotifyThread();

  InitLink(IDC_LINK_BUTTON, 5, 4, false);
  CreateToolTips();
  return TRUE;
}

RECT CVXPageExt::ClientRectOf(int id) {
  RECT r{};
  GetWindowRect(Item(id), &r);
  // Converts the control's screen rectangle (two points) into page client coordinates.
  MapWindowPoints(nullptr, GetSafeHwnd(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void CVXPageExt::MoveUp(int id, int dy) {
  if (dy == 0) return;
  RECT r = ClientRectOf(id);
  MoveWindow(Item(id), r.left, r.top - dy, r.right - r.left, r.bottom - r.top, FALSE);
}

void CVXPageExt::CompactLayout() {
  // pitch is the spacing between rows. depth is how far the beam slider reaches below the last
  // switch row. ComputeMicLayout takes both.
  const int pitch = ClientRectOf(IDC_AGGRESSIVE_BEAM).top - ClientRectOf(IDC_LIGHT_BEAM).top;
  const int depth = ClientRectOf(IDC_BEAM_SLIDER).bottom - ClientRectOf(IDC_AGGRESSIVE_BEAM).bottom;
  m_layout = ComputeMicLayout(m_nFeatures, pitch, depth);

  for (int row = 0; row < kMicRowCount; ++row) {
    if (m_layout.rowShown[row]) continue;
    ShowItem(kRowIds[row], false);
    // This order must match kRowIds: noise, echo, light beam, aggressive beam.
    std::atomic<int>* state[kMicRowCount] = {&m_bNoiseCancel, &m_bEchoCancel, &m_bLightBeam, &m_bAggressiveBeam};
    *state[row] = 0;
  }
  if (m_layout.beamShown) {
    HWND slider = Item(IDC_BEAM_SLIDER);
    // Removing the mirrored layout keeps index 0 (-72 degrees) at the left, even in right-to-left
    // languages.
    SetWindowLongW(slider, GWL_EXSTYLE, GetWindowLongW(slider, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, kBeamIndexMax);
    const CaptureSettingsRecord& rec = m_settings.m_record;
    // Without beam steering the angle is 0, which gives index 12, the centre.
    int angle = (rec.features & CaptureFeature::BeamSteering) ? rec.beamDirection : 0;
    m_nBeamIndex = BeamIndexForAngle(angle, 0);
    UpdateBeamPicture();
    SendMessageW(slider, TBM_SETPOS, TRUE, m_nBeamIndex);
  } else {
    for (int id : {IDC_BEAM_LABEL, IDC_BEAM_PICTURE, IDC_BEAM_SLIDER}) ShowItem(id, false);
  }
  if (!m_layout.groupShown) ShowItem(IDC_ENHANCEMENTS_GROUP, false);

  // Row 0 is never moved; each later row moves up by the amount the layout worked out for it.
  for (int row = 1; row < kMicRowCount; ++row) MoveUp(kRowIds[row], m_layout.rowShift[row]);
  for (int id : {IDC_BEAM_LABEL, IDC_BEAM_PICTURE, IDC_BEAM_SLIDER}) MoveUp(id, m_layout.beamShift);
  const int a = m_layout.belowShift;
  // Only a nonzero shift below the switches shrinks the group box from its bottom and moves the
  // boost controls, the link and the logo.
  if (a != 0) {
    RECT g = ClientRectOf(IDC_ENHANCEMENTS_GROUP);
    MoveWindow(Item(IDC_ENHANCEMENTS_GROUP), g.left, g.top, g.right - g.left, g.bottom - g.top - a, FALSE);
    for (int id : {IDC_MIC_BOOST_GROUP, IDC_MIC_BOOST_SLIDER, IDC_MIC_BOOST_LABEL}) MoveUp(id, a);
    for (int id : {IDC_LINK_BUTTON, IDC_LOGO}) MoveUp(id, m_layout.logoShift);
  }
}

// The slider and picture follow the beam switches, and stay hidden where the
// layout hid them.
void CVXPageExt::ShowBeamState() {
  if (!m_layout.beamShown) return;
  bool beam = m_bLightBeam || m_bAggressiveBeam;
  EnableWindow(Item(IDC_BEAM_SLIDER), beam);
  ShowItem(IDC_BEAM_PICTURE, beam);
}

void CVXPageExt::RefreshCheckBoxes() {
  CheckDlgButton(GetSafeHwnd(), IDC_NOISE_CANCEL, Checked(m_bNoiseCancel));
  CheckDlgButton(GetSafeHwnd(), IDC_LIGHT_BEAM, Checked(m_bLightBeam));
  CheckDlgButton(GetSafeHwnd(), IDC_AGGRESSIVE_BEAM, Checked(m_bAggressiveBeam));
  CheckDlgButton(GetSafeHwnd(), IDC_ECHO_CANCEL, Checked(m_bEchoCancel));
  ShowBeamState();
}

void CVXPageExt::UpdateControlStates() {
  const bool enabled = !m_bDisabled;
  for (int id : {IDC_NOISE_CANCEL, IDC_LIGHT_BEAM, IDC_AGGRESSIVE_BEAM, IDC_ECHO_CANCEL, IDC_BEAM_LABEL})
    EnableWindow(Item(id), enabled);
  // The slider is disabled and the picture hidden when effects are disabled or both beam switches
  // are off. The picture reappears only where the layout shows the beam controls.
  if (m_bDisabled || !(m_bLightBeam || m_bAggressiveBeam)) {
    EnableWindow(Item(IDC_BEAM_SLIDER), FALSE);
    ShowItem(IDC_BEAM_PICTURE, false);
  } else {
    EnableWindow(Item(IDC_BEAM_SLIDER), TRUE);
    if (m_layout.beamShown) ShowItem(IDC_BEAM_PICTURE, true);
  }
  EnableWindow(Item(IDC_MIC_BOOST_SLIDER), enabled);
}

void CVXPageExt::UpdateBeamPicture() {
  m_pBeamBitmap.reset();
  CVXBitmapHandle source(LoadBitmapW(PageModule(), MAKEINTRESOURCEW(IDB_BEAM)));
  // If the resource fails to load, CreateRotated returns null and the picture is cleared.
  m_pBeamBitmap.reset(CVXBitmap::CreateRotated(BeamAngleAt(m_nBeamIndex), source.Get()));
  SendDlgItemMessageW(GetSafeHwnd(), IDC_BEAM_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                      reinterpret_cast<LPARAM>(m_pBeamBitmap ? m_pBeamBitmap->Get() : nullptr));
}

void CVXPageExt::UpdateMicBoostSlider() {
  const CaptureSettingsRecord& rec = m_settings.m_record;
  // Without the MicGain feature the slider shows gain 0.
  uint32_t gain = (rec.features & CaptureFeature::MicGain) ? rec.micGain : 0;
  SendMessageW(Item(IDC_MIC_BOOST_SLIDER), TBM_SETPOS, TRUE, MicBoostPosition(gain));
  UpdateMicBoostLabel();
}

void CVXPageExt::UpdateMicBoostLabel() {
  int p = static_cast<int>(SendMessageW(Item(IDC_MIC_BOOST_SLIDER), TBM_GETPOS, 0, 0));
  wchar_t label[32];
  // Position 6 gives "+6 dB"; position 0 gives "0 dB".
  std::swprintf(label, 32, p != 0 ? L"+%i dB" : L"%i dB", p);
  SetDlgItemTextW(GetSafeHwnd(), IDC_MIC_BOOST_LABEL, label);
}

void CVXPageExt::WriteSwitch(bool (*edit)(CaptureSettingsRecord&, int), bool on) {
  // The edit function receives the record as it now stands and the new state; it returns false to
  // leave the record unchanged.
  m_pending.WriteEdited(m_settings, [&](CaptureSettingsRecord& rec) { return edit(rec, on); });
}

void CVXPageExt::WriteSysFxDisabledToRecord(int disabled) {
  m_pending.WriteEdited(m_settings, [&](CaptureSettingsRecord& rec) {
    rec.sysFxDisabled = static_cast<uint32_t>(disabled);
    return true;
  });
}

void CVXPageExt::OnCheckBox(int id) {
  // By BN_CLICKED the button already shows its new state, so that state is what gets stored.
  const bool on = IsDlgButtonChecked(GetSafeHwnd(), id) == BST_CHECKED;
  switch (id) {
    case IDC_NOISE_CANCEL:
      m_bNoiseCancel = on;
      WriteSwitch(CVXCaptureSettings::EditStillvox, on);
      break;
    case IDC_LIGHT_BEAM:
      m_bLightBeam = on;
      WriteSwitch(CVXCaptureSettings::EditArrix2, on);
      break;
    case IDC_AGGRESSIVE_BEAM:
      m_bAggressiveBeam = on;
      WriteSwitch(CVXCaptureSettings::EditArrix3, on);
      break;
    case IDC_ECHO_CANCEL:
      m_bEchoCancel = on;
      WriteSwitch(CVXCaptureSettings::EditWavecalm, on);
      break;
    default:
      break;
  }
}

bool CVXPageExt::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return false;
  const int id = LOWORD(wParam);
  switch (id) {
    case IDC_NOISE_CANCEL:
    case IDC_LIGHT_BEAM:
    case IDC_AGGRESSIVE_BEAM:
    case IDC_ECHO_CANCEL:
      OnCheckBox(id);
      return true;
    case IDC_DISABLE_ENHANCEMENTS:
      // This change is not written here: it only marks the page modified, and only when it differs
      // from the value at open. OnApply writes it.
      m_bDisabled = IsDlgButtonChecked(GetSafeHwnd(), id) == BST_CHECKED;
      UpdateControlStates();
      SetModified(m_bDisabled != m_bDisabledAtOpen);
      return true;
    case IDC_LINK_BUTTON:
      OpenLink();
      return true;
    default:
      return false;
  }
}

void CVXPageExt::OnHScroll(HWND bar) {
  if (bar == Item(IDC_BEAM_SLIDER)) {
    // The position is clamped so that BeamAngleAt and the stored index stay within the table.
    m_nBeamIndex = std::clamp(static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0)), 0, kBeamIndexMax);
    int angle = BeamAngleAt(m_nBeamIndex);
    m_pending.WriteEdited(m_settings, [&](CaptureSettingsRecord& rec) {
      // The direction is written only when it lies in the table's range and the endpoint offers
      // beam steering.
      if (angle < -72 || angle > 72 || !(rec.features & CaptureFeature::BeamSteering)) return false;
      rec.beamDirection = angle;
      return true;
    });
    UpdateBeamPicture();
  } else if (bar == Item(IDC_MIC_BOOST_SLIDER)) {
    uint32_t gain = MicBoostGain(static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0)));
    m_pending.WriteEdited(m_settings, [&](CaptureSettingsRecord& rec) {
      if (!IsWritableMicGain(gain) || !(rec.features & CaptureFeature::MicGain)) return false;
      rec.micGain = gain;
      return true;
    });
    UpdateMicBoostLabel();
  }
}

BOOL CVXPageExt::OnApply() {
  // Nothing is written once the page window is gone, or while the flag still matches its value at
  // open.
  if (GetSafeHwnd() && m_bDisabled != m_bDisabledAtOpen) {
    m_bDisabledAtOpen = m_bDisabled;
    // The endpoint's flag is written first, then the record's copy, so the two agree after Apply.
    WriteSysFxDisabled();
    WriteSysFxDisabledToRecord(m_bDisabledAtOpen);
  }
  return TRUE;
}

// Runs on the notify thread. It touches only atomics and the posted message, never a control.
void VX_STDCALL CVXPageExt::OnSettingsChanged(int code, int value, void* user) {
  auto* page = static_cast<CVXPageExt*>(user);
  HWND target = page->m_hNotifyTarget;
  if (!target) return;
  switch (code) {
    case CaptureChangeCode::Stillvox:
      page->m_bNoiseCancel = value;
      break;
    case CaptureChangeCode::Arrix2:
      page->m_bLightBeam = value;
      break;
    case CaptureChangeCode::Arrix3:
      page->m_bAggressiveBeam = value;
      break;
    case CaptureChangeCode::Wavecalm:
      page->m_bEchoCancel = value;
      break;
    case CaptureChangeCode::BeamDirection:
      page->m_nPendingAngle = value;
      // The angle travels through the atomic because lParam carries only change flags. wParam 0
      // means the check boxes are left alone.
      PostMessageW(target, WM_SETTINGS_CHANGED, 0, kBeamChanged);
      return;
    case CaptureChangeCode::MicGain:
      PostMessageW(target, WM_SETTINGS_CHANGED, 0, kMicGainChanged);
      return;
    default:
      return;
  }
  // wParam 1 tells the UI thread to redraw the check boxes from the updated atomics.
  PostMessageW(target, WM_SETTINGS_CHANGED, 1, 0);
}

LRESULT CVXPageExt::OnSettingsChangedMessage(WPARAM wParam, LPARAM lParam) {
  if (wParam) RefreshCheckBoxes();
  if (lParam & kBeamChanged) {
    // A reported angle far from every entry keeps the current index.
    m_nBeamIndex = BeamIndexForAngle(m_nPendingAngle, m_nBeamIndex);
    SendMessageW(Item(IDC_BEAM_SLIDER), TBM_SETPOS, TRUE, m_nBeamIndex);
    UpdateBeamPicture();
  }
  if (lParam & kMicGainChanged) UpdateMicBoostSlider();
  return 1;
}

void CVXPageExt::CreateToolTips() {
  // 300 pixels is the wrap width. If creation fails, the page simply has no tips.
  if (!m_toolTip.Create(GetSafeHwnd(), 300)) return;
  static constexpr struct {
    int control;
    UINT string;
  } kTips[] = {{IDC_NOISE_CANCEL, IDS_TIP_NOISE},
               {IDC_LIGHT_BEAM, IDS_TIP_LIGHT_BEAM},
               {IDC_AGGRESSIVE_BEAM, IDS_TIP_AGGRESSIVE_BEAM},
               {IDC_ECHO_CANCEL, IDS_TIP_ECHO}};
  for (const auto& t : kTips) {
    std::wstring text;
    // A string that fails to load gives the tool empty text.
    LoadLocalizedString(text, t.string);
    m_toolTip.AddTool(Item(t.control), text.c_str());
  }
}

void CVXPageExt::DrawLinkButton(const DRAWITEMSTRUCT* item) {
  CVXBitmapHandle link(LoadBitmapW(PageModule(), MAKEINTRESOURCEW(IDB_LINK)));
  BITMAP info{};
  if (link && GetObjectW(link.Get(), sizeof info, &info)) {
    CVXMemoryDC dc(CreateCompatibleDC(item->hDC));
    CVXSelection sel(dc.Get(), link.Get());
    // The link bitmap is drawn at its own size at the item's top-left corner; a focus rectangle
    // over the whole item follows when focused.
    BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, info.bmWidth, info.bmHeight, dc.Get(), 0, 0, SRCCOPY);
  }
  if (item->itemState & ODS_FOCUS) DrawFocusRect(item->hDC, &item->rcItem);
}

bool CVXPageExt::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_SETTINGS_CHANGED:
      *result = OnSettingsChangedMessage(wParam, lParam);
      return true;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return OnLinkMouse(msg, lParam);
    case WM_DRAWITEM:
      // Only the link button is drawn here; other owner-drawn items are left unhandled.
      if (wParam != IDC_LINK_BUTTON) return false;
      DrawLinkButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      *result = TRUE;
      return true;
    default:
      return false;
  }
}

}  // namespace cap

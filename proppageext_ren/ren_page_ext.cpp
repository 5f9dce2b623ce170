/*
 * Drives the speaker enhancements page: the noise filter, the ten-band equalizer with its presets,
 * surround, and the disable checkbox. OnInitDialog syncs the FX store's feature mask into the
 * settings record, sets up each group and then registers for change notifications. Edits are
 * written straight into the record through m_pending; only the disable state waits for Apply.
 * Notifications arrive on another thread and are posted back as WM_APP messages, which OnMessage
 * applies to the controls. The slider positions in m_nBandPos connect DoDataExchange, BandPosition
 * and BandGain.
 */
#include "ren_page_ext.h"

#include <commctrl.h>

#include "data_exchange.h"
#include "fx_property_keys.h"
#include "page_strings.h"
#include "preset_dialogs.h"
#include "preset_menu.h"
#include "registry_presets.h"
#include "ren_page_resource.h"

namespace ren {

namespace {

// The band sliders use consecutive control ids.
int BandId(int band) { return IDC_EQ_BAND_FIRST + band; }

}  // namespace

CVXPageExt::CVXPageExt() : CVXPageExtBase(IDD_SPEAKER_PAGE), m_settings(true, FALSE) {}

// Callbacks are stopped first because OnSettingsChanged dereferences this page.
CVXPageExt::~CVXPageExt() { m_settings.StopCallbacks(); }

void CVXPageExt::SetText(int id, UINT string) {
  std::wstring text;
  // If the string fails to load, the control keeps its resource text.
  if (LoadLocalizedString(text, string)) SetDlgItemTextW(GetSafeHwnd(), id, text.c_str());
}

void CVXPageExt::DoDataExchange(bool save) {
  HWND dlg = GetSafeHwnd();
  for (int band = 0; band < kBandCount; ++band) ExchangeSlider(dlg, BandId(band), m_nBandPos[band], save);
  // The atomic flags are copied into plain ints for the exchange, and written back only when
  // saving.
  int eq = m_bEqEnabled, noise = m_bNoiseCancel;
  ExchangeCheck(dlg, IDC_ENABLE_EQ, eq, save);
  ExchangeCheck(dlg, IDC_ENABLE_NOISE_CANCEL, noise, save);
  ExchangeCheck(dlg, IDC_ENABLE_SURROUND, m_bSurround, save);
  if (save) {
    m_bEqEnabled = eq;
    m_bNoiseCancel = noise;
  }
}

uint32_t CVXPageExt::GetFxFeatureMask() {
  DWORD mask = 0;
  // A failed read, or a mask with bits above the two features, counts as no features.
  if (!ReadFxDword(PKEY_VXRender_Features, &mask) || mask > 3) return 0;
  return mask;
}

void CVXPageExt::SyncFeatureAvailability() {
  const uint32_t mask = GetFxFeatureMask();
  bool differs = false;
  // The first pass writes only when the record's mask differs from the FX store's.
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    differs = mask != rec.features;
    rec.features = mask;
    return differs;
  });
  if (!differs) return;
  DWORD fxStillvox = 0;
  // On a change, the record's noise flag takes the mask's low bit, and only when the FX store's
  // Stillvox value is nonzero.
  const uint32_t flag = (ReadFxDword(PKEY_VXRender_Stillvox, &fxStillvox) && fxStillvox != 0) ? (mask & 1) : 0;
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    rec.features = mask;
    rec.stillvox = flag;
    return true;
  });
}

void CVXPageExt::PositionsFromGains(const float gains[kBandCount]) {
  for (int band = 0; band < kBandCount; ++band) m_nBandPos[band] = BandPosition(gains[band]);
}

BOOL CVXPageExt::OnInitDialog() {
  GetUILanguage();
  SetText(IDC_DISABLE_ENHANCEMENTS, IDS_DISABLE_ENHANCE);
  // Unless the disable state reads as S_OK, only the checkbox text is set: no groups, no callback.
  if (ReadSysFxDisabled() != S_OK) return TRUE;
  CheckDlgButton(GetSafeHwnd(), IDC_DISABLE_ENHANCEMENTS, m_bDisabledAtOpen ? BST_CHECKED : BST_UNCHECKED);
  InitLink(IDC_LINK, 0, 0, true);
  SyncFeatureAvailability();
  m_nFeatures = GetFxFeatureMask();

  const RenderSettingsRecord& rec = m_settings.m_record;
  if (m_nFeatures & RenderFeature::Stillvox) {
    SetText(IDC_NOISE_CANCEL_GROUP, IDS_NOISE_CANCELLATION);
    SetText(IDC_ENABLE_NOISE_CANCEL, IDS_ENABLE_CANCELLATION);
    SetText(IDC_NOISE_TIP, IDS_NOISE_TIP);
    // The noise checkbox follows the record only when the record also lists Stillvox.
    m_bNoiseCancel = (rec.features & RenderFeature::Stillvox) ? static_cast<int>(rec.stillvox) : 0;
  } else {
    for (int id : {IDC_NOISE_CANCEL_GROUP, IDC_ENABLE_NOISE_CANCEL, IDC_NOISE_TIP}) ShowItem(id, false);
  }
  SetupSurround();
  SetupEqualizer();

  DoDataExchange(false);
  EnableWindow(Item(IDC_ENABLE_NOISE_CANCEL), !m_bDisabled);
  EnableWindow(Item(IDC_ENABLE_EQ), !m_bDisabled);
  // Reads the checkboxes back and sets the enable state of the sliders and the Presets button to
  // match.
  OnEnableEqClicked();

  // The target is set before registering; while it is null, OnSettingsChanged drops every change.
  m_hNotifyTarget = GetSafeHwnd();
  m_settings.RegisterCallback(OnSettingsChanged, this);
  m_settings.StartNotifyThread();
  return TRUE;
}

void CVXPageExt::SetupSurround() {
  const uint32_t flags = m_settings.m_record.surroundFlags;
  if (!(flags & RenderSurround::SurroundAvailable) || !CheckSurroundAvailable()) {
    for (int id : {IDC_SURROUND_GROUP, IDC_ENABLE_SURROUND, IDC_SURROUND_OPTIONS}) ShowItem(id, false);
    return;
  }
  m_pSurround = std::make_unique<CVXSurround>();
  // If Load fails, the texts stay empty and the options button is hidden.
  const bool bound = m_pSurround->Load();
  SetDlgItemTextW(GetSafeHwnd(), IDC_SURROUND_GROUP, bound ? m_pSurround->VXGetGroupBoxString() : L"");
  SetDlgItemTextW(GetSafeHwnd(), IDC_ENABLE_SURROUND, bound ? m_pSurround->VXGetEnableString() : L"");
  m_bSurround = (flags & RenderSurround::SurroundOn) ? 1 : 0;
  if (bound && m_pSurround->VXAreOptionsAvailable()) {
    SetDlgItemTextW(GetSafeHwnd(), IDC_SURROUND_OPTIONS, m_pSurround->VXGetOptionsString());
    EnableWindow(Item(IDC_SURROUND_OPTIONS), m_bSurround);
  } else {
    ShowItem(IDC_SURROUND_OPTIONS, false);
  }
}

void CVXPageExt::SetupEqualizer() {
  if (!(m_nFeatures & RenderFeature::EQ)) {
    for (int id : {IDC_EQ_GROUP, IDC_ENABLE_EQ, IDC_PRESETS}) ShowItem(id, false);
    for (int band = 0; band < kBandCount; ++band) ShowItem(BandId(band), false);
    for (int id = IDC_EQ_LABEL_FIRST; id <= IDC_EQ_LABEL_LAST; ++id) ShowItem(id, false);
    return;
  }
  SetText(IDC_EQ_GROUP, IDS_EQ_ENHANCEMENTS);
  SetText(IDC_ENABLE_EQ, IDS_ENABLE_EQ);
  SetText(IDC_PRESETS, IDS_PRESETS);
  const RenderSettingsRecord& rec = m_settings.m_record;
  m_bEqEnabled = (rec.features & RenderFeature::EQ) && rec.eqEnabled ? 1 : 0;
  PositionsFromGains(rec.eqGains);
  for (int band = 0; band < kBandCount; ++band) {
    HWND bar = Item(BandId(band));
    // The range is 0 to 48, and a page step of 2 moves the slider 1 dB.
    SendMessageW(bar, TBM_SETRANGEMAX, FALSE, kBandPositionMax);
    SendMessageW(bar, TBM_SETPAGESIZE, 0, 2);
    SendMessageW(bar, TBM_SETPOS, TRUE, m_nBandPos[band]);
  }
}

void CVXPageExt::WriteEqGains() {
  // The sliders are read first; each gain is (24 - position) x 0.5, so position 20 gives +2 dB.
  DoDataExchange(true);
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    for (int band = 0; band < kBandCount; ++band) rec.eqGains[band] = BandGain(m_nBandPos[band]);
    return true;
  });
}

void CVXPageExt::OnEnableEqClicked() {
  DoDataExchange(true);
  // The sliders and the Presets button are off when the EQ is off or enhancements are disabled.
  const bool enable = m_bEqEnabled && !m_bDisabled;
  EnableWindow(Item(IDC_PRESETS), enable);
  for (int band = 0; band < kBandCount; ++band) EnableWindow(Item(BandId(band)), enable);
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    // No write happens when the record lacks EQ or already holds the same state.
    if (!(rec.features & RenderFeature::EQ) || static_cast<int>(rec.eqEnabled) == m_bEqEnabled) return false;
    rec.eqEnabled = m_bEqEnabled;
    return true;
  });
}

void CVXPageExt::OnEnableNoiseCancellationClicked() {
  DoDataExchange(true);
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    if (!(rec.features & RenderFeature::Stillvox)) return false;
    rec.stillvox = m_bNoiseCancel;
    return true;
  });
}

void CVXPageExt::OnDisableEnhancementsClicked() {
  m_bDisabled = IsDlgButtonChecked(GetSafeHwnd(), IDC_DISABLE_ENHANCEMENTS) == BST_CHECKED;
  EnableWindow(Item(IDC_ENABLE_NOISE_CANCEL), !m_bDisabled);
  EnableWindow(Item(IDC_ENABLE_EQ), !m_bDisabled);
  OnEnableEqClicked();
  // Only the disable checkbox marks the page modified; every other edit has already been written.
  SetModified(m_bDisabled != m_bDisabledAtOpen);
}

void CVXPageExt::OnEnableSurroundClicked() {
  DoDataExchange(true);
  m_pending.WriteEdited(m_settings, [&](RenderSettingsRecord& rec) {
    // Only the SurroundOn bit changes; the other flags are kept.
    if (m_bSurround) {
      rec.surroundFlags |= RenderSurround::SurroundOn;
    } else {
      rec.surroundFlags &= ~RenderSurround::SurroundOn;
    }
    return true;
  });
  EnableWindow(Item(IDC_SURROUND_OPTIONS), m_bSurround);
}

void CVXPageExt::OnSurroundOptionsClicked() {
  if (m_pSurround && m_pSurround->Bound()) m_pSurround->VXOptionsDlg();
}

void CVXPageExt::ApplyBuiltInPreset(unsigned row) {
  if (row >= kBuiltInPresetCount) return;
  PositionsFromGains(g_builtInEqPresets[row].gains);
  // The gains go through the sliders and back, so they are quantized to half-dB steps: a 1.3 dB
  // gain becomes position 21, which is written as 1.5 dB.
  DoDataExchange(false);
  WriteEqGains();
}

void CVXPageExt::ApplyUserPreset(int index) {
  CVXRegistryPresets store(false);
  // Shares the settings cursor, reset to enumerate from value 0; an index that is not found leaves
  // the gains unchanged.
  m_settings.m_nPresetCursor = 0;
  EqPreset preset;
  while (ReadNextPreset(store, m_settings.m_nPresetCursor, &preset)) {
    if (preset.index != index) continue;
    PositionsFromGains(preset.gains);
    DoDataExchange(false);
    WriteEqGains();
    return;
  }
}

void CVXPageExt::OnPresetsClicked() {
  CVXMenu menu;
  if (!menu.LoadLocalizedMenu()) return;
  HMENU popup = GetSubMenu(menu.Get(), 0);
  if (!popup) return;
  float current[kBandCount];
  // These gains decide which menu items get a check mark.
  std::copy(m_settings.m_record.eqGains, m_settings.m_record.eqGains + kBandCount, current);

  std::vector<EqPreset> user;
  {
    // The block scope closes the registry key before the menu is shown.
    CVXRegistryPresets store(false);
    m_settings.m_nPresetCursor = 0;
    EqPreset preset;
    while (ReadNextPreset(store, m_settings.m_nPresetCursor, &preset)) user.push_back(preset);
  }
  UINT position = 0;
  for (const PresetMenuItem& item : BuildPresetMenu(current, user)) {
    UINT flags = (item.checked ? MF_CHECKED : 0) | (item.menuBarBreak ? MF_MENUBARBREAK : 0) |
                 (item.grayed ? MF_GRAYED : 0);
    std::wstring text = item.kind == PresetMenuItem::User ? std::wstring(item.text.begin(), item.text.end())
                                                          : LocalizedString(item.nameId);
    switch (item.kind) {
      case PresetMenuItem::BuiltIn:
        // Built-in presets go at the top by position; user presets and the separator go before the
        // Add item by command, so they keep their sorted order above it.
        InsertMenuW(popup, position++, MF_BYPOSITION | MF_STRING | flags, item.command, text.c_str());
        break;
      case PresetMenuItem::User:
        InsertMenuW(popup, ID_ADD_PRESET, MF_BYCOMMAND | MF_STRING | flags, item.command, text.c_str());
        break;
      case PresetMenuItem::Separator:
        InsertMenuW(popup, ID_ADD_PRESET, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
        break;
      case PresetMenuItem::Add:
      case PresetMenuItem::Remove:
        // Add and Remove already exist in the loaded menu; this sets their localized text, column
        // break and gray state.
        ModifyMenuW(popup, item.command, MF_BYCOMMAND | MF_STRING | flags, item.command, text.c_str());
        break;
    }
  }
  RECT button{};
  GetWindowRect(Item(IDC_PRESETS), &button);
  // Without TPM_RETURNCMD, the chosen item arrives as WM_COMMAND and is handled by OnCommand.
  TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RIGHTALIGN | TPM_VERPOSANIMATION, button.right, button.top, 0,
                 GetSafeHwnd(), nullptr);
}

void CVXPageExt::OnAddPreset() {
  CAddPresetDlg dlg;
  // Cancel or an empty name saves nothing.
  if (dlg.DoModal(GetSafeHwnd()) != IDOK || dlg.m_strName.empty()) return;
  std::u16string name(dlg.m_strName.begin(), dlg.m_strName.end());
  // Opening with create makes the key on the first save; the saved gains are the record's, not the
  // slider positions.
  CVXRegistryPresets store(true);
  SavePreset(store, name, m_settings.m_record.eqGains);
}

void CVXPageExt::OnRemovePreset() {
  CRemovePresetDlg dlg;
  dlg.m_pSettings = &m_settings;
  dlg.DoModal(GetSafeHwnd());
}

bool CVXPageExt::OnCommand(WPARAM wParam, LPARAM) {
  // The preset id ranges are tested on the whole wParam, whose high word is 0 for menu commands.
  PresetCommand preset = DecodePresetCommand(static_cast<unsigned>(wParam));
  if (preset.kind == PresetCommand::BuiltIn) {
    ApplyBuiltInPreset(static_cast<unsigned>(preset.value));
    return true;
  }
  if (preset.kind == PresetCommand::User) {
    ApplyUserPreset(preset.value);
    return true;
  }
  const WORD id = LOWORD(wParam), code = HIWORD(wParam);
  if (id == ID_ADD_PRESET && code == 0) {
    OnAddPreset();
    return true;
  }
  if (id == ID_REMOVE_PRESET && code == 0) {
    OnRemovePreset();
    return true;
  }
  // The remaining ids are acted on only for button clicks.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_DISABLE_ENHANCEMENTS:
      OnDisableEnhancementsClicked();
      return true;
    case IDC_ENABLE_EQ:
      OnEnableEqClicked();
      return true;
    case IDC_PRESETS:
      OnPresetsClicked();
      return true;
    case IDC_ENABLE_NOISE_CANCEL:
      OnEnableNoiseCancellationClicked();
      return true;
    case IDC_ENABLE_SURROUND:
      OnEnableSurroundClicked();
      return true;
    case IDC_SURROUND_OPTIONS:
      OnSurroundOptionsClicked();
      return true;
    default:
      return false;
  }
}

// Every slider move writes all ten gains.
void CVXPageExt::OnVScroll(HWND) { WriteEqGains(); }

BOOL CVXPageExt::OnApply() {
  // Only the disable state is left to apply, and only when it differs from the state at open.
  if (GetSafeHwnd() && m_bDisabled != m_bDisabledAtOpen) {
    m_bDisabledAtOpen = m_bDisabled;
    WriteSysFxDisabled();
  }
  return TRUE;
}

// Runs on the notify thread, so it touches only the atomic flags and posts the real work to the
// window.
void VX_STDCALL CVXPageExt::OnSettingsChanged(int code, int value, void* user) {
  auto* page = static_cast<CVXPageExt*>(user);
  HWND target = page->m_hNotifyTarget;
  if (!target) return;
  switch (code) {
    case RenderChangeCode::EQEnabled:
      // Skips a value the page already holds, for example the page's own write coming back.
      if (value == page->m_bEqEnabled) return;
      page->m_bEqEnabled = value;
      PostMessageW(target, WM_EQ_CHANGED, 1, 0);
      return;
    case RenderChangeCode::EQGains:
      PostMessageW(target, WM_EQ_CHANGED, 0, 1);
      return;
    case RenderChangeCode::Stillvox:
      // m_bNoiseCancel is left as it is here; WM_NOISE_CANCEL_CHANGED sets it on the window
      // thread.
      if (value != page->m_bNoiseCancel) PostMessageW(target, WM_NOISE_CANCEL_CHANGED, value, 0);
      return;
    case RenderChangeCode::SurroundFlags:
      PostMessageW(target, WM_SURROUND_CHANGED, value, 0);
      return;
    default:
      return;
  }
}

bool CVXPageExt::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_EQ_CHANGED:
      // wParam marks a change of the EQ switch, lParam a change of the gains; the gains are
      // reloaded from the record.
      if (wParam) {
        DoDataExchange(false);
        OnEnableEqClicked();
      }
      if (lParam) {
        PositionsFromGains(m_settings.m_record.eqGains);
        DoDataExchange(false);
      }
      *result = 1;
      return true;
    case WM_NOISE_CANCEL_CHANGED:
      m_bNoiseCancel = static_cast<int>(wParam);
      DoDataExchange(false);
      *result = 1;
      return true;
    case WM_SURROUND_CHANGED:
      // wParam carries the whole surround flags value.
      m_bSurround = (wParam & RenderSurround::SurroundOn) ? 1 : 0;
      EnableWindow(Item(IDC_SURROUND_OPTIONS), m_bSurround);
      DoDataExchange(false);
      *result = 1;
      return true;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return OnLinkMouse(msg, lParam);
    default:
      return false;
  }
}

}  // namespace ren

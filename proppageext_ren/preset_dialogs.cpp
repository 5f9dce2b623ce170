/*
 * Implements the Add and Remove preset dialogs. Both take their captions and button texts from
 * localized strings. Add only collects a name for the page to save. Remove lists the stored
 * presets and deletes the ones selected when OK is pressed.
 */
#include "preset_dialogs.h"

#include <vector>

#include "data_exchange.h"
#include "page_strings.h"
#include "registry_presets.h"
#include "render_settings.h"
#include "ren_page_resource.h"

namespace {

void SetTexts(HWND dlg, UINT caption, UINT ok) {
  SetWindowTextW(dlg, LocalizedString(caption).c_str());
  SetDlgItemTextW(dlg, IDC_PRESET_LABEL, LocalizedString(IDS_PRESET_NAME).c_str());
  SetDlgItemTextW(dlg, IDOK, LocalizedString(ok).c_str());
  SetDlgItemTextW(dlg, IDCANCEL, LocalizedString(IDS_CANCEL).c_str());
}

}  // namespace

CAddPresetDlg::CAddPresetDlg() : CVXDialog(PageModule(), IDD_ADD_PRESET) {}

BOOL CAddPresetDlg::OnInitDialog() {
  SetTexts(GetSafeHwnd(), IDS_ADD_PRESET, IDS_ADD);
  return TRUE;
}

void CAddPresetDlg::OnOK() {
  // The edit text must be copied into m_strName before the base OnOK closes the dialog.
  ExchangeText(GetSafeHwnd(), IDC_PRESET_NAME, m_strName, true);
  CVXDialog::OnOK();
}

CRemovePresetDlg::CRemovePresetDlg() : CVXDialog(PageModule(), IDD_REMOVE_PRESET) {}

BOOL CRemovePresetDlg::OnInitDialog() {
  SetTexts(GetSafeHwnd(), IDS_REMOVE_PRESET, IDS_REMOVE);
  if (!m_pSettings) return TRUE;
  CVXRegistryPresets store(false);
  HWND list = Item(IDC_PRESET_LIST);
  // Reuses the settings object's cursor, reset so enumeration starts at value 0.
  m_pSettings->m_nPresetCursor = 0;
  EqPreset preset;
  while (ReadNextPreset(store, m_pSettings->m_nPresetCursor, &preset)) {
    std::wstring name(preset.name.begin(), preset.name.end());
    LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    // Each item keeps its preset's value number, so OnOK deletes by value number rather than by
    // list row.
    if (at >= 0) SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), preset.index);
  }
  return TRUE;
}

void CRemovePresetDlg::OnOK() {
  HWND list = Item(IDC_PRESET_LIST);
  LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (count > 0 && m_pSettings) {
    std::vector<int> selected(static_cast<size_t>(count));
    // count becomes the number of entries actually filled in.
    count = SendMessageW(list, LB_GETSELITEMS, selected.size(), reinterpret_cast<LPARAM>(selected.data()));
    CVXRegistryPresets store(false);
    for (LRESULT i = 0; i < count; ++i) {
      // Deleting only blanks a value, so the value numbers kept for the other selected items stay
      // valid.
      DeletePreset(store, static_cast<int>(SendMessageW(list, LB_GETITEMDATA, selected[i], 0)));
    }
  }
  CVXDialog::OnOK();
}

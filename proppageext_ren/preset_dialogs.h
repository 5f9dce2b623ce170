// The two preset dialogs of the speaker page.
#pragma once

#include <string>

#include "modal_dialog.h"

class CVXRenderSettings;

class CAddPresetDlg : public CVXDialog {
 public:
  CAddPresetDlg();
  std::wstring m_strName;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
};

class CRemovePresetDlg : public CVXDialog {
 public:
  CRemovePresetDlg();
  // The page's settings object, whose cursor enumerates; null lists none.
  CVXRenderSettings* m_pSettings = nullptr;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
};

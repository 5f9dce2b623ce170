// The "Microphone Enhancements" page: the capture switches the endpoint
// offers, the beam direction, and the endpoint's "disable system effects".
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "beam_bitmap.h"
#include "capture_settings.h"
#include "mic_layout.h"
#include "page_ext_base.h"
#include "pending_record.h"
#include "tool_tips.h"

namespace cap {

constexpr UINT WM_SETTINGS_CHANGED = WM_APP;
// lParam bits of WM_SETTINGS_CHANGED.
constexpr LPARAM kBeamChanged = 1;
constexpr LPARAM kMicGainChanged = 2;

class CVXPageExt : public CVXPageExtBase {
 public:
  CVXPageExt();
  ~CVXPageExt() override;

  static void VX_STDCALL OnSettingsChanged(int code, int value, void* user);

  // What the page holds, for tests that drive it.
  int BeamIndex() const { return m_nBeamIndex; }
  const MicLayout& Layout() const { return m_layout; }
  uint32_t Features() const { return m_nFeatures; }
  CVXCaptureSettings& Settings() { return m_settings; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;
  void OnHScroll(HWND bar) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void SetTexts();
  void CompactLayout();
  void MoveUp(int id, int dy);
  RECT ClientRectOf(int id);
  void UpdateControlStates();
  void RefreshCheckBoxes();
  void ShowBeamState();
  void UpdateBeamPicture();
  void UpdateMicBoostSlider();
  void UpdateMicBoostLabel();
  void CreateToolTips();
  void DrawLinkButton(const DRAWITEMSTRUCT* item);
  void OnCheckBox(int id);
  void WriteSwitch(bool (*edit)(CaptureSettingsRecord&, int), bool on);
  void WriteSysFxDisabledToRecord(int disabled);
  LRESULT OnSettingsChangedMessage(WPARAM wParam, LPARAM lParam);

  std::atomic<int> m_bLightBeam{0};
  std::atomic<int> m_bAggressiveBeam{0};
  std::atomic<int> m_bEchoCancel{0};
  std::atomic<int> m_bNoiseCancel{0};
  std::unique_ptr<CVXBitmap> m_pBeamBitmap;
  CVXCaptureSettings m_settings;
  // Every write goes through it, so that it starts from the record as it now
  // stands, the page's own writes included before their reload.
  CVXPendingRecord<CaptureSettingsRecord> m_pending;
  CVXToolTipCtrl2 m_toolTip;
  uint32_t m_nFeatures = 0;
  // The slider's index, UI thread only; the notify thread leaves a reported
  // angle in m_nPendingAngle for the next WM_SETTINGS_CHANGED.
  int m_nBeamIndex = 0;
  std::atomic<int> m_nPendingAngle{0};
  MicLayout m_layout{};
};

}  // namespace cap

// The speaker "Enhancements" page: the render noise filter, the graphic
// equalizer with its presets, the surround plug-in and the endpoint's
// "disable system effects".
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "band_position.h"
#include "page_ext_base.h"
#include "pending_record.h"
#include "render_settings.h"
#include "surround.h"

namespace ren {

constexpr UINT WM_EQ_CHANGED = WM_APP;
constexpr UINT WM_NOISE_CANCEL_CHANGED = WM_APP + 1;
constexpr UINT WM_SURROUND_CHANGED = WM_APP + 2;

class CVXPageExt : public CVXPageExtBase {
 public:
  CVXPageExt();
  ~CVXPageExt() override;

  static void VX_STDCALL OnSettingsChanged(int code, int value, void* user);

  void ApplyBuiltInPreset(unsigned row);
  void ApplyUserPreset(int index);
  void WriteEqGains();
  CVXRenderSettings& Settings() { return m_settings; }
  const int* BandPositions() const { return m_nBandPos; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;
  void OnVScroll(HWND bar) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void DoDataExchange(bool save);
  void SyncFeatureAvailability();
  uint32_t GetFxFeatureMask();
  void SetupSurround();
  void SetupEqualizer();
  void PositionsFromGains(const float gains[kBandCount]);
  void SetText(int id, UINT string);
  void OnEnableEqClicked();
  void OnEnableNoiseCancellationClicked();
  void OnDisableEnhancementsClicked();
  void OnEnableSurroundClicked();
  void OnSurroundOptionsClicked();
  void OnPresetsClicked();
  void OnAddPreset();
  void OnRemovePreset();

  uint32_t m_nFeatures = 0;
  CVXRenderSettings m_settings;
  // Every write goes through it, so that it starts from the record as it now
  // stands, the page's own writes included before their reload.
  CVXPendingRecord<RenderSettingsRecord> m_pending;
  std::unique_ptr<CVXSurround> m_pSurround;
  int m_nBandPos[kBandCount] = {};
  std::atomic<int> m_bEqEnabled{0};
  std::atomic<int> m_bNoiseCancel{0};
  int m_bSurround = 0;
};

}  // namespace ren

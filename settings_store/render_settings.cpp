/*
 * The render counterpart of the capture settings. It loads the record from the RenProperties
 * value, and a notify thread reloads it through LoadEQInfo(TRUE) on every key change. Writes go
 * through WriteRegistry, either straight to the key or to the settings service. When the loaded
 * record has no features, the render endpoints' FX defaults are merged in and written. Unlike the
 * capture setters, these all go through WriteEditedCopy, with RenderFeature::EQ or
 * RenderFeature::Stillvox as the second argument for the two switches, and the record also carries
 * ten EQ gains.
 */
#include "render_settings.h"

#include <cstring>

#include "fx_endpoints.h"
#include "fx_property_keys.h"
#include "settings_key.h"
#include "settings_log.h"
#include "settings_pipe_client.h"
#include "settings_record_ops.h"
#include "settings_watcher.h"

namespace {

// One endpoint's FX defaults: the features key admits the switch defaults,
// the surround bits count on their own.
bool MergeRenderFx(HKEY fx, void* ctx) {
  auto& rec = *static_cast<RenderSettingsRecord*>(ctx);
  // An endpoint with a surround value but no features value still counts. Surround 0x2 alone gives
  // surroundFlags |= 2 and a true return, while features stays 0.
  bool found = false;
  uint32_t v;
  if (ReadFxValue(fx, kFxNameRenderFeatures, &v)) {
    rec.features |= v;
    // The stillvox default is read only for an endpoint that has the features value.
    if (ReadFxValue(fx, kFxNameRenderStillvox, &v)) rec.stillvox |= v;
    found = true;
  }
  if (ReadFxValue(fx, kFxNameRenderSurround, &v)) {
    rec.surroundFlags |= v;
    found = true;
  }
  return found;
}

}  // namespace

// m_nPresetCursor starts at 0.
CVXRenderSettings::CVXRenderSettings(bool startNotifyThread, BOOL directRegistryWrite)
    : m_record{},
      m_pfnCallback(nullptr),
      m_bLogging(ReadLoggingSwitch(kRenderLogSwitchKey)),
      m_bDirectRegistry(directRegistryWrite),
      m_bStopNotify(1),
      m_szModuleName{},
      m_hNotifyThread(nullptr),
      m_hStopEvent(nullptr),
      m_pCallbackUser(nullptr),
      m_nCallbacksRunning(0),
      m_nPresetCursor(0) {
  if (m_bLogging) ReadModuleName(m_szModuleName);
  LoadEQInfo(FALSE);
  // After a surround-only merge features can still be 0, so a later construction merges again.
  // Because both fields are ORed, repeating the merge with the same values changes nothing.
  if (m_record.features == 0) ReadFxProperties();
  if (startNotifyThread) StartNotifyThread();
}

CVXRenderSettings::~CVXRenderSettings() { StopSettingsWatcher({m_bStopNotify, m_hNotifyThread, m_hStopEvent}); }

void CVXRenderSettings::LoadEQInfo(BOOL notify) {
  static constexpr SettingsRecordRules<RenderSettingsRecord> kRules{kRenderValueName, AcceptRenderRecord, RenderChanges,
                                                                    "LoadEQInfo successful"};
  ReloadSettingsRecord<CVXRenderSettings, RenderSettingsRecord, kMaxRenderChanges>(
      *this, kRules, notify, {m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning});
}

int CVXRenderSettings::SetEQEnabled(int on) {
  // Passes RenderFeature::EQ as the second argument, where SetEQValues and SetFeatures pass 0.
  return WriteEditedCopy(*this, RenderFeature::EQ, [&](auto& r) { r.eqEnabled = static_cast<uint32_t>(on); });
}

int CVXRenderSettings::SetStillvox(int on) {
  return WriteEditedCopy(*this, RenderFeature::Stillvox, [&](auto& r) { r.stillvox = static_cast<uint32_t>(on); });
}

int CVXRenderSettings::SetEQValues(const float gains[10]) {
  // Copies sizeof r.eqGains bytes from gains, so the caller's array must hold at least that many.
  return WriteEditedCopy(*this, 0, [&](auto& r) { std::memcpy(r.eqGains, gains, sizeof r.eqGains); });
}

int CVXRenderSettings::SetFeatures(uint32_t mask) {
  return WriteEditedCopy(*this, 0, [&](auto& r) { r.features = mask; });
}

int CVXRenderSettings::WriteRegistry(RenderSettingsRecord* rec) {
  // The render record gets its own magic, distinct from the capture record's.
  rec->magic = VX_RENINFO_MAGIC;
  if (!m_bDirectRegistry) return WriteService(rec);
  return StoreSettingsRecord(kRenderValueName, rec, sizeof *rec, LogSinkOf(this));
}

int CVXRenderSettings::WriteRecord(RenderSettingsRecord* rec) { return WriteRegistry(rec); }

int CVXRenderSettings::GetRecord(RenderSettingsRecord* out) {
  std::memcpy(out, &m_record, sizeof *out);
  return 1;
}

int CVXRenderSettings::GetEQValues(float out[10]) {
  // Copies sizeof m_record.eqGains bytes into out; always returns 1.
  std::memcpy(out, m_record.eqGains, sizeof m_record.eqGains);
  return 1;
}

void CVXRenderSettings::RegisterCallback(SettingsChangeCallback fn, void* user) {
  SetSettingsCallback({m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning}, fn, user);
  StartNotifyThread();
}

void CVXRenderSettings::StopCallbacks() {
  StopSettingsCallbacks({m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning}, m_hNotifyThread);
}

void CVXRenderSettings::StartNotifyThread() {
  StartSettingsWatcher({m_bStopNotify, m_hNotifyThread, m_hStopEvent}, NotifyThreadProc, this);
}

DWORD WINAPI CVXRenderSettings::NotifyThreadProc(LPVOID param) {
  auto* self = static_cast<CVXRenderSettings*>(param);
  RunSettingsWatcher(
      self->m_bStopNotify, self->m_hStopEvent,
      [](void* owner) { static_cast<CVXRenderSettings*>(owner)->LoadEQInfo(TRUE); }, self);
  return 0;
}

int CVXRenderSettings::WriteService(const RenderSettingsRecord* rec) {
  return SendSettingsPacket(MakeSettingsPacket(*rec), kRenderPipePlan, SystemPipePorts(), LogSinkOf(this));
}

BOOL CVXRenderSettings::StartSettingsService() { return RequestSettingsServiceStart(); }

void CVXRenderSettings::ReadFxProperties() {
  if (!VisitMakerEndpoints(kRenderEndpointsKey, MergeRenderFx, &m_record)) return;
  WriteRegistry(&m_record);
}

void CVXRenderSettings::WriteLog(const char* message, int number, int /*number2*/, BOOL blankLineFirst) {
  if (!m_bLogging) return;
  // Logs only the given number, with no features or switch tail. A count of 0 for kNoLogNumber
  // means the address of number is never read.
  AppendSettingsLog(kRenderLogPath, m_szModuleName, message, &number, number != kNoLogNumber ? 1 : 0, blankLineFirst);
}

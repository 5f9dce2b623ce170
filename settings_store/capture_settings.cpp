/*
 * Keeps one process's copy of the stored capture record in m_record, loaded by LoadFiltersInfo and
 * reloaded by a notify thread that calls it again with notify TRUE whenever the settings key
 * changes. The switch setters edit a copy of m_record and pass it to WriteRegistry, so the write
 * itself leaves m_record as it was. WriteRegistry stamps the magic, then either stores the value
 * directly or sends it to the settings service over the pipe. When the loaded record offers no
 * feature, the FX defaults of the maker's capture endpoints are merged into m_record and written
 * back. Callback registration, StopCallbacks and the reload share the callback pointer, the user
 * pointer and the running count.
 */
#include "capture_settings.h"

#include <cstring>

#include "fx_endpoints.h"
#include "fx_property_keys.h"
#include "settings_key.h"
#include "settings_log.h"
#include "settings_pipe_client.h"
#include "settings_record_ops.h"
#include "settings_watcher.h"

namespace {

// Packs the four switches into bits for the log: stillvox 1, arrix2 2, arrix3 4, wavecalm 8. Any
// nonzero field sets its bit, so stillvox=1 and arrix3=5 give 1|4 = 5.
uint32_t SwitchMask(const CaptureSettingsRecord& r) {
  return (r.stillvox ? 1u : 0u) | (r.arrix2 ? 2u : 0u) | (r.arrix3 ? 4u : 0u) | (r.wavecalm ? 8u : 0u);
}

// One endpoint's FX defaults; only an endpoint with the features key counts.
bool MergeCaptureFx(HKEY fx, void* ctx) {
  auto& rec = *static_cast<CaptureSettingsRecord*>(ctx);
  uint32_t v;
  // Without the features value the endpoint's other values are not read at all, and the false
  // return keeps VisitMakerEndpoints from counting it.
  if (!ReadFxValue(fx, kFxNameCaptureFeatures, &v)) return false;
  // Features are ORed over all counted endpoints: 0x3 from one and 0x4 from another give 0x7.
  rec.features |= v;
  // The switches are ORed too, so a switch that is on at any counted endpoint stays on.
  if (ReadFxValue(fx, kFxNameCaptureStillvox, &v)) rec.stillvox |= v;
  if (ReadFxValue(fx, kFxNameCaptureArrix2, &v)) rec.arrix2 |= v;
  if (ReadFxValue(fx, kFxNameCaptureArrix3, &v)) rec.arrix3 |= v;
  // Beam direction, mic gain and the SysFx flag are overwritten rather than ORed, so the last
  // counted endpoint in enumeration order that has each one wins.
  if (ReadFxValue(fx, kFxNameCaptureBeamDirection, &v)) rec.beamDirection = static_cast<int32_t>(v);
  if (ReadFxValue(fx, kFxNameCaptureWavecalm, &v)) rec.wavecalm |= v;
  if (ReadFxValue(fx, kFxNameCaptureMicGain, &v)) rec.micGain = v;
  if (ReadFxValue(fx, kFxNameDisableSysFx, &v)) rec.sysFxDisabled = v;
  return true;
}

}  // namespace

// The module name is read before the load so that any log line written during the load carries it.
// The thread is started only after the load and the defaults write.
CVXCaptureSettings::CVXCaptureSettings(bool startNotifyThread, BOOL directRegistryWrite)
    : m_record{},
      m_pfnCallback(nullptr),
      m_bServiceChecked(0),
      m_bServiceInstalled(0),
      m_bLogging(ReadLoggingSwitch(kCaptureLogSwitchKey)),
      m_bDirectRegistry(directRegistryWrite),
      m_bStopNotify(1),
      m_szModuleName{},
      m_hNotifyThread(nullptr),
      m_hStopEvent(nullptr),
      m_pCallbackUser(nullptr),
      m_nCallbacksRunning(0) {
  if (m_bLogging) ReadModuleName(m_szModuleName);
  LoadFiltersInfo(FALSE);
  // A features value of 0 is also what the zeroed m_record holds when nothing was loaded into it.
  if (m_record.features == 0) ReadFxProperties();
  if (startNotifyThread) StartNotifyThread();
}

CVXCaptureSettings::~CVXCaptureSettings() { StopSettingsWatcher({m_bStopNotify, m_hNotifyThread, m_hStopEvent}); }

void CVXCaptureSettings::LoadFiltersInfo(BOOL notify) {
  // The same rules serve both calls: notify is FALSE from the constructor and TRUE from the notify
  // thread.
  static constexpr SettingsRecordRules<CaptureSettingsRecord> kRules{kCaptureValueName, AcceptCaptureRecord,
                                                                     CaptureChanges, "LoadFiltersInfo successful"};
  ReloadSettingsRecord<CVXCaptureSettings, CaptureSettingsRecord, kMaxCaptureChanges>(
      *this, kRules, notify, {m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning});
}

// The record's features mask decides whether the switch may be set. Without the bit the record is
// untouched and WriteSwitch writes nothing and returns 0.
bool CVXCaptureSettings::EditStillvox(CaptureSettingsRecord& r, int on) {
  if (!(r.features & CaptureFeature::Stillvox)) return false;
  r.stillvox = static_cast<uint32_t>(on);
  return true;
}

bool CVXCaptureSettings::EditArrix2(CaptureSettingsRecord& r, int on) {
  if (!(r.features & CaptureFeature::Arrix2)) return false;
  r.arrix2 = static_cast<uint32_t>(on);
  // Arrix2 and Arrix3 exclude each other: switching one on clears the other, but switching one off
  // leaves the other as it is. With arrix3=1, EditArrix2(r, 1) gives arrix2=1 and arrix3=0.
  if (on) r.arrix3 = 0;
  return true;
}

bool CVXCaptureSettings::EditArrix3(CaptureSettingsRecord& r, int on) {
  if (!(r.features & CaptureFeature::Arrix3)) return false;
  r.arrix3 = static_cast<uint32_t>(on);
  if (on) r.arrix2 = 0;
  return true;
}

bool CVXCaptureSettings::EditWavecalm(CaptureSettingsRecord& r, int on) {
  if (!(r.features & CaptureFeature::Wavecalm)) return false;
  r.wavecalm = static_cast<uint32_t>(on);
  return true;
}

int CVXCaptureSettings::SetStillvox(int on) { return WriteSwitch(EditStillvox, on); }
int CVXCaptureSettings::SetArrix2(int on) { return WriteSwitch(EditArrix2, on); }
int CVXCaptureSettings::SetArrix3(int on) { return WriteSwitch(EditArrix3, on); }
int CVXCaptureSettings::SetWavecalm(int on) { return WriteSwitch(EditWavecalm, on); }

// Edits a copy, so a refused edit or a failed write leaves m_record exactly as loaded.
int CVXCaptureSettings::WriteSwitch(bool (*edit)(CaptureSettingsRecord&, int), int on) {
  CaptureSettingsRecord rec = m_record;
  return edit(rec, on) ? WriteRegistry(&rec) : 0;
}

int CVXCaptureSettings::SetSysFxDisabled(int disabled) {
  return WriteEditedCopy(*this, 0, [&](auto& r) { r.sysFxDisabled = static_cast<uint32_t>(disabled); });
}

int CVXCaptureSettings::SetFeatures(uint32_t mask) {
  return WriteEditedCopy(*this, 0, [&](auto& r) { r.features = mask; });
}

int CVXCaptureSettings::WriteRegistry(CaptureSettingsRecord* rec) {
  // The magic is set on every write path, including ReadFxProperties, which passes m_record
  // itself.
  rec->magic = VX_FILTERS_MAGIC;
  // When writes are not direct, the result is WriteService's, from the pipe.
  if (!m_bDirectRegistry) return WriteService(rec);
  return StoreSettingsRecord(kCaptureValueName, rec, sizeof *rec, LogSinkOf(this));
}

int CVXCaptureSettings::WriteRecord(CaptureSettingsRecord* rec) { return WriteRegistry(rec); }

int CVXCaptureSettings::GetRecord(CaptureSettingsRecord* out) {
  std::memcpy(out, &m_record, sizeof *out);
  return 1;
}

// This also starts the notify thread, so callbacks are reported even when the object was built
// with startNotifyThread false.
void CVXCaptureSettings::RegisterCallback(SettingsChangeCallback fn, void* user) {
  SetSettingsCallback({m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning}, fn, user);
  StartNotifyThread();
}

void CVXCaptureSettings::StopCallbacks() {
  StopSettingsCallbacks({m_pfnCallback, m_pCallbackUser, m_nCallbacksRunning}, m_hNotifyThread);
}

void CVXCaptureSettings::StartNotifyThread() {
  StartSettingsWatcher({m_bStopNotify, m_hNotifyThread, m_hStopEvent}, NotifyThreadProc, this);
}

// The captureless lambda converts to a plain function taking the owner as void*. Each change the
// watcher reports becomes a LoadFiltersInfo(TRUE) on this thread.
DWORD WINAPI CVXCaptureSettings::NotifyThreadProc(LPVOID param) {
  auto* self = static_cast<CVXCaptureSettings*>(param);
  RunSettingsWatcher(
      self->m_bStopNotify, self->m_hStopEvent,
      [](void* owner) { static_cast<CVXCaptureSettings*>(owner)->LoadFiltersInfo(TRUE); }, self);
  return 0;
}

int CVXCaptureSettings::WriteService(const CaptureSettingsRecord* rec) {
  return SendSettingsPacket(MakeSettingsPacket(*rec), kCapturePipePlan, SystemPipePorts(), LogSinkOf(this));
}

HANDLE CVXCaptureSettings::OpenServicePipe() {
  return CVXPipeOpener(SystemPipePorts(), LogSinkOf(this)).OpenSequence(kCapturePipePlan.opensPerSequence);
}

BOOL CVXCaptureSettings::StartSettingsService() { return RequestSettingsServiceStart(); }

BOOL CVXCaptureSettings::IsServiceInstalled() {
  // The first answer is cached, so a service installed after the first query is not seen by this
  // object.
  if (m_bServiceChecked) return m_bServiceInstalled;
  m_bServiceInstalled = 0;
  m_bServiceChecked = 1;
  m_bServiceInstalled = QuerySettingsServiceInstalled() ? 1 : 0;
  return m_bServiceInstalled;
}

void CVXCaptureSettings::ReadFxProperties() {
  // Nothing is written when the endpoints key cannot be opened or no endpoint contributed.
  if (!VisitMakerEndpoints(kCaptureEndpointsKey, MergeCaptureFx, &m_record)) return;
  WriteRegistry(&m_record);
}

void CVXCaptureSettings::WriteLog(const char* message, int number, int /*number2*/, BOOL blankLineFirst) {
  if (!m_bLogging) return;
  // After the optional number, the log line always carries the features and the switch mask.
  // Number 5, features 0xF and switches stillvox plus arrix3 give " (5) (15) (5)". With
  // kNoLogNumber only the last two appear, so count is 2 or 3.
  const int tail[2] = {static_cast<int>(m_record.features), static_cast<int>(SwitchMask(m_record))};
  int numbers[3];
  size_t count = 0;
  if (number != kNoLogNumber) numbers[count++] = number;
  for (int n : tail) numbers[count++] = n;
  AppendSettingsLog(kCaptureLogPath, m_szModuleName, message, numbers, count, blankLineFirst);
}

// The exported functions: each asks the system version first and takes the
// filter device's path before Vista, the settings objects' path after it.
#include "access_objects.h"
#include "arrix_filter_device.h"
#include "notification_table.h"
#include "pre_vista_access.h"
#include "version_query.h"
#include "vista_access.h"
#include "vxzl_access.h"

namespace {

// GetVersionExW needs the size field filled in before the call. If the query fails, the system
// counts as Vista or later. Vista reports major version 6, so XP's 5 selects the filter device
// path.
bool PreVista() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) && info.dwMajorVersion < 6;
}

// The objects' notify threads keep running and reloading without a client.
void HookSettingsReports() {
  // Sets the two table dispatchers as the objects' callbacks. Register calls this under the
  // table's lock only when the table was empty.
  CaptureSettings().RegisterCallback(OnCaptureSettingsChanged, nullptr);
  RenderSettings().RegisterCallback(OnRenderSettingsChanged, nullptr);
}

// Clearing the fields stops reports from reaching the dispatchers, while the objects' notify
// threads keep running. Unregister calls this when the last slot is freed.
void UnhookSettingsReports() {
  CaptureSettings().m_pfnCallback = nullptr;
  RenderSettings().m_pfnCallback = nullptr;
}

using Index = ArrixFilterIndex;
using Feature = CaptureFeature;

}  // namespace

extern "C" {

VX_API int VX_CALL VXIsVoiceRecordingAvailable() {
  // The two features are ORed into one mask. The tests show that either one alone makes voice
  // recording available.
  return PreVista() ? PreVistaVoiceRecordingAvailable() : VistaCaptureAvailable(Feature::Stillvox | Feature::Arrix2);
}
VX_API int VX_CALL VXIsDirectionalBeamAvailable() {
  return PreVista() ? PreVistaAvailable(Index::Arrix3) : VistaCaptureAvailable(Feature::Arrix3);
}
VX_API int VX_CALL VXIsBeamSteeringAvailable() {
  return PreVista() ? PreVistaAvailable(Index::BeamSteering) : VistaCaptureAvailable(Feature::BeamSteering);
}
VX_API int VX_CALL VXIsSpeakerPhoneAvailable() {
  return PreVista() ? PreVistaAvailable(Index::Wavecalm) : VistaCaptureAvailable(Feature::Wavecalm);
}
VX_API int VX_CALL VXIsStillvoxAvailable() {
  return PreVista() ? PreVistaAvailable(Index::Stillvox) : VistaCaptureAvailable(Feature::Stillvox);
}
VX_API int VX_CALL VXIsArrix2Available() {
  return PreVista() ? PreVistaAvailable(Index::Arrix2) : VistaCaptureAvailable(Feature::Arrix2);
}
// These two names are aliases that return exactly what the directional-beam and speaker-phone
// queries return.
VX_API int VX_CALL VXIsArrix3Available() { return VXIsDirectionalBeamAvailable(); }
VX_API int VX_CALL VXIsWavecalmAvailable() { return VXIsSpeakerPhoneAvailable(); }
VX_API int VX_CALL VXIsRenderStillvoxAvailable() {
  return PreVista() ? PreVistaAvailable(Index::RenderStillvox) : VistaRenderAvailable(RenderFeature::Stillvox);
}
// The equalizer has no filter device index, so it always reads as unavailable before Vista.
VX_API int VX_CALL VXIsEQAvailable() { return PreVista() ? 0 : VistaRenderAvailable(RenderFeature::EQ); }

VX_API int VX_CALL VXGetStillvox() {
  // Each getter passes the record field together with the feature that gates it. The tests show
  // that a field of a feature that is not offered reads 0, whatever is stored.
  return PreVista() ? PreVistaEnabled(Index::Stillvox)
                    : VistaCaptureField(&CaptureSettingsRecord::stillvox, Feature::Stillvox);
}
VX_API int VX_CALL VXGetArrix2() {
  return PreVista() ? PreVistaEnabled(Index::Arrix2) : VistaCaptureField(&CaptureSettingsRecord::arrix2, Feature::Arrix2);
}
VX_API int VX_CALL VXGetArrix3() {
  return PreVista() ? PreVistaEnabled(Index::Arrix3) : VistaCaptureField(&CaptureSettingsRecord::arrix3, Feature::Arrix3);
}
VX_API int VX_CALL VXGetWavecalm() {
  return PreVista() ? PreVistaEnabled(Index::Wavecalm)
                    : VistaCaptureField(&CaptureSettingsRecord::wavecalm, Feature::Wavecalm);
}
VX_API int VX_CALL VXGetBeamDirection() { return PreVista() ? PreVistaBeamDirection() : VistaBeamDirection(); }
VX_API int VX_CALL VXIsAPODisabled() {
  // A feature of 0 gates nothing. The tests expect the stored sysFxDisabled word whatever features
  // are offered.
  return PreVista() ? 0 : VistaCaptureField(&CaptureSettingsRecord::sysFxDisabled, 0);
}
VX_API int VX_CALL VXGetRenderStillvox() {
  return PreVista() ? PreVistaEnabled(Index::RenderStillvox)
                    : VistaRenderField(&RenderSettingsRecord::stillvox, RenderFeature::Stillvox);
}
VX_API int VX_CALL VXGetEQEnabled() {
  return PreVista() ? 0 : VistaRenderField(&RenderSettingsRecord::eqEnabled, RenderFeature::EQ);
}
// Equalizer gains exist only on the settings-object path, so this always fails before Vista.
VX_API int VX_CALL VXGetEQValues(float out[VX_EQ_BANDS]) { return PreVista() ? VX_FAILURE : VistaGetEQValues(out); }
VX_API int VX_CALL VXGetFilter() { return PreVista() ? PreVistaFilter() : VistaGetFilter(); }
VX_API int VX_CALL VXGetVersion() {
  // Returns 0 before Vista or without the settings service. The tests expect 1 while the capture
  // effect's class is not registered and 2 once it is.
  if (PreVista() || !CaptureSettings().IsServiceInstalled()) return 0;
  return QueryCaptureEffectVersion();
}

VX_API int VX_CALL VXSetStillvox(int on) {
  // Before Vista, one device Set is followed by a broadcast. Afterwards, the object's write result
  // is turned into the return value by VistaWriteResult.
  return PreVista() ? PreVistaSetSwitch(Index::Stillvox, on) : VistaWriteResult(CaptureSettings().SetStillvox(on));
}
VX_API int VX_CALL VXSetArrix2(int on) {
  return PreVista() ? PreVistaSetSwitch(Index::Arrix2, on) : VistaWriteResult(CaptureSettings().SetArrix2(on));
}
VX_API int VX_CALL VXSetArrix3(int on) {
  return PreVista() ? PreVistaSetSwitch(Index::Arrix3, on) : VistaWriteResult(CaptureSettings().SetArrix3(on));
}
VX_API int VX_CALL VXSetWavecalm(int on) {
  return PreVista() ? PreVistaSetSwitch(Index::Wavecalm, on) : VistaWriteResult(CaptureSettings().SetWavecalm(on));
}
VX_API int VX_CALL VXSetRenderStillvox(int on) {
  return PreVista() ? PreVistaSetSwitch(Index::RenderStillvox, on)
                    : VistaWriteResult(RenderSettings().SetStillvox(on));
}
VX_API int VX_CALL VXSetEQEnabled(int on) {
  // Like the gains, the equalizer switch can only be written on the settings-object path.
  return PreVista() ? VX_FAILURE : VistaWriteResult(RenderSettings().SetEQEnabled(on));
}
VX_API int VX_CALL VXSetEQValues(const float in[VX_EQ_BANDS]) {
  return PreVista() ? VX_FAILURE : VistaSetEQValues(in);
}
VX_API int VX_CALL VXSetBeamDirection(int degrees) {
  return PreVista() ? PreVistaSetBeamDirection(degrees) : VistaSetBeamDirection(degrees);
}
VX_API int VX_CALL VXSetFilter(int filter) { return PreVista() ? PreVistaSetFilter(filter) : VistaSetFilter(filter); }

VX_API int VX_CALL VXRegisterNotificationCallback(VXNotificationCallback fn, void* userData) {
  // Notifications are offered only on Vista and later, and a null callback is refused before the
  // table is touched.
  if (PreVista() || !fn) return VX_FAILURE;
  // The hook goes in with the call, so it runs under the table's lock only when this registration
  // fills an empty table.
  return NotificationTable().Register(fn, userData, HookSettingsReports) ? 0 : VX_FAILURE;
}

VX_API int VX_CALL VXUnregisterNotificationCallback(VXNotificationCallback fn) {
  if (PreVista() || !fn) return VX_FAILURE;
  // Passing the unhook lets the table clear both callbacks under its lock exactly when its count
  // drops to zero.
  return NotificationTable().Unregister(fn, UnhookSettingsReports) ? 0 : VX_FAILURE;
}

}  // extern "C"

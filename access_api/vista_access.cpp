/*
 * Answers the exports on Vista and later from the capture and render settings records, checking
 * the record's feature bits before returning a field. Writes change a copy of the capture or
 * render record and hand it to the settings object. VistaWriteResult turns the object's written
 * flag into 0 or VX_FAILURE.
 */
#include "vista_access.h"

#include "access_objects.h"
#include "vxzl_access.h"

namespace {

constexpr int kBeamLimit = 72;

bool Offers(const CaptureSettingsRecord& record, uint32_t feature) { return (record.features & feature) != 0; }

}  // namespace

// Any one bit of features is enough: a mask naming two features gives 1 when the record offers
// either of them.
int VistaCaptureAvailable(uint32_t features) {
  CVXCaptureSettings& capture = CaptureSettings();
  return capture.IsServiceInstalled() && Offers(capture.m_record, features) ? 1 : 0;
}

int VistaRenderAvailable(uint32_t features) {
  // Render availability is still gated on the capture settings' service being installed, not on
  // anything in the render object.
  if (!CaptureSettings().IsServiceInstalled()) return 0;
  return (RenderSettings().m_record.features & features) ? 1 : 0;
}

int VistaCaptureField(uint32_t CaptureSettingsRecord::* field, uint32_t feature) {
  const CaptureSettingsRecord& record = CaptureSettings().m_record;
  // A feature of 0 skips the check and returns the field as stored.
  if (feature && !Offers(record, feature)) return 0;
  return static_cast<int>(record.*field);
}

int VistaRenderField(uint32_t RenderSettingsRecord::* field, uint32_t feature) {
  const RenderSettingsRecord& record = RenderSettings().m_record;
  if (!(record.features & feature)) return 0;
  return static_cast<int>(record.*field);
}

int VistaBeamDirection() {
  const CaptureSettingsRecord& record = CaptureSettings().m_record;
  return Offers(record, CaptureFeature::BeamSteering) ? record.beamDirection : 0;
}

int VistaGetEQValues(float out[10]) {
  if (!out) return VX_FAILURE;
  RenderSettings().GetEQValues(out);
  return 0;
}

// Checks Arrix2, Arrix3, Wavecalm and then Stillvox. With Stillvox and Arrix3 both set the result
// is DirectionalBeam, and Stillvox alone counts as VoiceRecording.
int VistaGetFilter() {
  CVXCaptureSettings& capture = CaptureSettings();
  if (!capture.IsServiceInstalled()) return VX_FAILURE;
  const CaptureSettingsRecord& record = capture.m_record;
  if (record.arrix2) return VXFilter_VoiceRecording;
  if (record.arrix3) return VXFilter_DirectionalBeam;
  if (record.wavecalm) return VXFilter_SpeakerPhone;
  if (record.stillvox) return VXFilter_VoiceRecording;
  return VXFilter_None;
}

int VistaWriteResult(int written) { return written ? 0 : VX_FAILURE; }

int VistaSetEQValues(const float in[10]) {
  if (!in) return VX_FAILURE;
  return VistaWriteResult(RenderSettings().SetEQValues(in));
}

int VistaSetBeamDirection(int degrees) {
  CVXCaptureSettings& capture = CaptureSettings();
  // The bound is inclusive: -72 and 72 are written, 73 fails before any write, as does a record
  // without beam steering.
  if (degrees < -kBeamLimit || degrees > kBeamLimit || !Offers(capture.m_record, CaptureFeature::BeamSteering)) {
    return VX_FAILURE;
  }
  // The change goes into a copy; m_record itself is not modified by this function.
  CaptureSettingsRecord copy = capture.m_record;
  copy.beamDirection = degrees;
  return VistaWriteResult(capture.WriteRegistry(&copy));
}

int VistaSetFilter(int filter) {
  CVXCaptureSettings& capture = CaptureSettings();
  CaptureSettingsRecord copy = capture.m_record;
  // All four switches start off, so each filter turns on only what it names.
  copy.stillvox = copy.arrix2 = copy.arrix3 = copy.wavecalm = 0;
  const bool stillvox = Offers(copy, CaptureFeature::Stillvox);
  switch (filter) {
    case VXFilter_None:
      break;
    // Arrix2 is used when offered, otherwise Stillvox must be. A record offering only Stillvox
    // gets stillvox 1 and arrix2 0, and one offering neither fails without a write.
    case VXFilter_VoiceRecording:
      if (Offers(copy, CaptureFeature::Arrix2)) {
        copy.arrix2 = 1;
      } else if (!stillvox) {
        return VX_FAILURE;
      }
      copy.stillvox = stillvox ? 1 : 0;
      break;
    case VXFilter_DirectionalBeam:
      if (!Offers(copy, CaptureFeature::Arrix3)) return VX_FAILURE;
      copy.arrix3 = 1;
      copy.stillvox = stillvox ? 1 : 0;
      break;
    // Speaker phone leaves Stillvox off even when it is offered, unlike the two cases above.
    case VXFilter_SpeakerPhone:
      if (!Offers(copy, CaptureFeature::Wavecalm)) return VX_FAILURE;
      copy.wavecalm = 1;
      break;
    // Any other filter value fails before anything is written.
    default:
      return VX_FAILURE;
  }
  return VistaWriteResult(capture.WriteRegistry(&copy));
}

/*
 * Each function opens its own CVXArrixFilterDevice, asks or sets through it, and closes it on
 * return. A device that cannot be opened reads as 0, or as kNoDevice for the filter, and makes
 * every write fail. Writes broadcast the filters message after trying the Set, whether or not it
 * applied.
 */
#include "pre_vista_access.h"

#include "arrix_filter_device.h"
#include "vxzl_access.h"

namespace {

constexpr int kNoDevice = -1;

bool Available(CVXArrixFilterDevice& device, uint32_t index) {
  ArrixFilterRequest answer;
  return device.Get(index, &answer) && answer.available != 0;
}

bool Enabled(CVXArrixFilterDevice& device, uint32_t index) {
  ArrixFilterRequest answer;
  return device.Get(index, &answer) && answer.enabled != 0;
}

}  // namespace

int PreVistaAvailable(uint32_t index) {
  CVXArrixFilterDevice device;
  return device.Opened() && Available(device, index) ? 1 : 0;
}

int PreVistaVoiceRecordingAvailable() {
  CVXArrixFilterDevice device;
  if (!device.Opened()) return 0;
  // Voice recording is available when either Stillvox or Arrix2 answers as available. If Stillvox
  // already answers, the second query is skipped.
  return Available(device, ArrixFilterIndex::Stillvox) || Available(device, ArrixFilterIndex::Arrix2) ? 1 : 0;
}

int PreVistaEnabled(uint32_t index) {
  CVXArrixFilterDevice device;
  return device.Opened() && Enabled(device, index) ? 1 : 0;
}

int PreVistaBeamDirection() {
  CVXArrixFilterDevice device;
  ArrixFilterRequest answer;
  // The beam direction reads 0 when steering is not available, whatever value the device returns.
  if (!device.Opened() || !device.Get(ArrixFilterIndex::BeamSteering, &answer) || !answer.available) return 0;
  return answer.value;
}

int PreVistaFilter() {
  CVXArrixFilterDevice device;
  if (!device.Opened()) return kNoDevice;
  // The order of the checks sets the priority. With Stillvox and Arrix3 both on, the result is 1,
  // not 2.
  if (Enabled(device, ArrixFilterIndex::Stillvox) || Enabled(device, ArrixFilterIndex::Arrix2)) return 1;
  if (Enabled(device, ArrixFilterIndex::Arrix3)) return 2;
  if (Enabled(device, ArrixFilterIndex::Wavecalm)) return 3;
  return 0;
}

// A switch the device did not apply is a failure, as is a device that is not there.
int PreVistaSetSwitch(uint32_t index, int on) {
  CVXArrixFilterDevice device;
  if (!device.Opened()) return VX_FAILURE;
  bool applied = device.Set(index, static_cast<uint32_t>(on), 0);
  device.Broadcast();
  return applied ? 0 : VX_FAILURE;
}

int PreVistaSetBeamDirection(int degrees) {
  CVXArrixFilterDevice device;
  if (!device.Opened()) return VX_FAILURE;
  bool applied = device.Set(ArrixFilterIndex::BeamSteering, 0, degrees);
  device.Broadcast();
  return applied ? 0 : VX_FAILURE;
}

// A value outside 0..3 switches everything off.
int PreVistaSetFilter(int filter) {
  CVXArrixFilterDevice device;
  if (!device.Opened()) return VX_FAILURE;
  // Filter 2 turns Stillvox on together with Arrix3. Each later Set runs before `&& applied`, so
  // all four are tried even after a failure. For example, filter 2 gives Stillvox 1, Arrix2 0,
  // Arrix3 1 and Wavecalm 0.
  bool applied = device.Set(ArrixFilterIndex::Stillvox, filter == 1 || filter == 2, 0);
  applied = device.Set(ArrixFilterIndex::Arrix2, filter == 1, 0) && applied;
  applied = device.Set(ArrixFilterIndex::Arrix3, filter == 2, 0) && applied;
  applied = device.Set(ArrixFilterIndex::Wavecalm, filter == 3, 0) && applied;
  device.Broadcast();
  return applied ? 0 : VX_FAILURE;
}

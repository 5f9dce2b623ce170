// A command-line application of the access library, using only its public
// header and DLL:
//   access_client status                 every effect: offered, state, value
//   access_client set <effect> <value>   switch an effect or set its value
//   access_client watch [seconds]        print every change report received
// Exit codes: 0 done, 1 bad arguments, 2 the library answered VX_FAILURE.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxzl_access.h"

namespace {

constexpr int kDone = 0;
constexpr int kBadArguments = 1;
constexpr int kRefused = 2;
// Used when watch is given no number of seconds.
constexpr int kDefaultWatchSeconds = 10;

// Prints the problem and the full usage to stderr, then returns kBadArguments, so that every
// caller can return Usage(...) directly as its exit code.
int Usage(const char* problem) {
  fprintf(stderr,
          "access_client: %s\n"
          "usage: access_client status\n"
          "       access_client set stillvox|arrix2|arrix3|wavecalm|render-stillvox|eq on|off\n"
          "       access_client set beam <degrees>\n"
          "       access_client set filter none|voice|beam|speakerphone\n"
          "       access_client set eq-gains <10 gains in dB>\n"
          "       access_client watch [seconds]\n",
          problem);
  return kBadArguments;
}

// Accepts only a whole decimal string within [low, high]. An empty string, trailing text such as
// "12x", or a value strtol reports through errno all fail. For example, "-72" with the beam's
// bounds yields -72. Callers pass bounds that fit in int.
bool ParseInt(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Uses the same whole-string check as ParseInt, with no range: "ten" fails because strtof consumes
// nothing, and "-10.5" yields -10.5.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  errno = 0;
  float value = strtof(text, &end);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = value;
  return true;
}

bool ParseSwitch(const char* text, int* on) {
  // The comma expression stores the switch value and then yields true; any text other than exactly
  // "on" or "off" is refused.
  if (strcmp(text, "on") == 0) return *on = 1, true;
  if (strcmp(text, "off") == 0) return *on = 0, true;
  return false;
}

// Each index is the filter value sent to VXSetFilter and read back from VXGetFilter, so the order
// of these names fixes the values: "beam" is 2.
const char* const kFilterNames[] = {"none", "voice", "beam", "speakerphone"};

const char* FilterName(int filter) {
  if (filter >= 0 && filter < 4) return kFilterNames[filter];
  // A value outside 0 to 3 prints as unknown, and VX_FAILURE is named so that a failed read can be
  // told apart from an unexpected value.
  return filter == VX_FAILURE ? "unknown (VX_FAILURE)" : "unknown";
}

int Status() {
  // Pairs each effect name with its availability and value getters, so that one loop prints them
  // all in one layout, with the name padded to 16 characters.
  const struct {
    const char* name;
    int (VX_CALL* available)();
    int (VX_CALL* value)();
  } effects[] = {
      {"stillvox", VXIsStillvoxAvailable, VXGetStillvox},
      {"arrix2", VXIsArrix2Available, VXGetArrix2},
      {"arrix3", VXIsArrix3Available, VXGetArrix3},
      {"wavecalm", VXIsWavecalmAvailable, VXGetWavecalm},
      {"beam", VXIsBeamSteeringAvailable, VXGetBeamDirection},
      {"render-stillvox", VXIsRenderStillvoxAvailable, VXGetRenderStillvox},
      {"eq", VXIsEQAvailable, VXGetEQEnabled},
  };
  for (const auto& effect : effects) {
    printf("%-16s available %d  value %d\n", effect.name, effect.available(), effect.value());
  }
  float gains[VX_EQ_BANDS];
  // The gains are printed only when the read succeeds, because on failure the array may hold
  // nothing that was set.
  if (VXGetEQValues(gains) == VX_FAILURE) {
    printf("%-16s unknown (VX_FAILURE)\n", "eq-gains");
  } else {
    printf("%-16s", "eq-gains");
    for (float gain : gains) printf(" %.1f", gain);
    printf("\n");
  }
  printf("%-16s available %d\n", "voice", VXIsVoiceRecordingAvailable());
  printf("%-16s available %d\n", "directional", VXIsDirectionalBeamAvailable());
  printf("%-16s available %d\n", "speakerphone", VXIsSpeakerPhoneAvailable());
  printf("%-16s %s\n", "filter", FilterName(VXGetFilter()));
  printf("%-16s %d\n", "apo-disabled", VXIsAPODisabled());
  printf("%-16s %d\n", "version", VXGetVersion());
  return kDone;
}

// Turns a library result into an exit code. VX_FAILURE prints the refusal to stderr and gives
// kRefused (2); any other result prints the confirmation to stdout and gives kDone.
int Result(int result, const char* effect, const char* value) {
  if (result == VX_FAILURE) {
    fprintf(stderr, "access_client: %s %s refused (VX_FAILURE)\n", effect, value);
    return kRefused;
  }
  printf("%s set %s\n", effect, value);
  return kDone;
}

// Here argv starts after the word set, so argv[0] is the effect and argv[1] its first value.
// eq-gains is handled before the one-value rule because it takes VX_EQ_BANDS values, so argc must
// be 1 + VX_EQ_BANDS.
int Set(int argc, char** argv) {
  if (argc < 2) return Usage("set needs an effect and a value");
  const char* effect = argv[0];
  const char* value = argv[1];
  if (strcmp(effect, "eq-gains") == 0) {
    if (argc != 1 + VX_EQ_BANDS) return Usage("eq-gains needs 10 gains");
    float gains[VX_EQ_BANDS];
    for (int i = 0; i < VX_EQ_BANDS; ++i) {
      if (!ParseFloat(argv[1 + i], &gains[i])) return Usage("a gain is not a number");
    }
    return Result(VXSetEQValues(gains), effect, "to the 10 gains");
  }
  if (argc != 2) return Usage("set takes one value");
  if (strcmp(effect, "beam") == 0) {
    int degrees;
    // The parser only bounds the number to ±100000. Any narrower limit is left to
    // VXSetBeamDirection, and its VX_FAILURE becomes exit code 2.
    if (!ParseInt(value, -100000, 100000, &degrees)) return Usage("the beam direction is a whole number of degrees");
    return Result(VXSetBeamDirection(degrees), effect, value);
  }
  if (strcmp(effect, "filter") == 0) {
    // The filter is accepted only by name, and its position in kFilterNames is the value passed
    // on.
    for (int filter = 0; filter < 4; ++filter) {
      if (strcmp(value, kFilterNames[filter]) == 0) return Result(VXSetFilter(filter), effect, value);
    }
    return Usage("the filter is none, voice, beam or speakerphone");
  }
  const struct {
    const char* name;
    int (VX_CALL* set)(int);
  } switches[] = {
      {"stillvox", VXSetStillvox}, {"arrix2", VXSetArrix2},
      {"arrix3", VXSetArrix3},     {"wavecalm", VXSetWavecalm},
      {"render-stillvox", VXSetRenderStillvox}, {"eq", VXSetEQEnabled},
  };
  // A name that matches no switch falls through to "unknown effect". A matching name with a value
  // other than on or off is a usage error (exit 1), not a refusal.
  for (const auto& s : switches) {
    if (strcmp(effect, s.name) != 0) continue;
    int on;
    if (!ParseSwitch(value, &on)) return Usage("a switch is on or off");
    return Result(s.set(on), effect, value);
  }
  return Usage("unknown effect");
}

const char* EventName(int event) {
  switch (event) {
    case VXNotifyEvent_FilterChanged: return "FilterChanged";
    case VXNotifyEvent_BeamDirectionChanged: return "BeamDirectionChanged";
    case VXNotifyEvent_StillvoxChanged: return "StillvoxChanged";
    case VXNotifyEvent_Arrix2Changed: return "Arrix2Changed";
    case VXNotifyEvent_Arrix3Changed: return "Arrix3Changed";
    case VXNotifyEvent_WavecalmChanged: return "WavecalmChanged";
    case VXNotifyEvent_APODisabledChanged: return "APODisabledChanged";
    case VXNotifyEvent_RenderStillvoxChanged: return "RenderStillvoxChanged";
    case VXNotifyEvent_EQEnabledChanged: return "EQEnabledChanged";
    case VXNotifyEvent_EQValuesChanged: return "EQValuesChanged";
    default: return "unknown event";
  }
}

// Flushes after each line so that a reader of piped stdout sees every report as soon as it is
// printed.
void VX_CALL PrintEvent(int event, int value, void*) {
  printf("event %s %d\n", EventName(event), value);
  fflush(stdout);
}

// Here argv starts after the word watch. The function registers PrintEvent, sleeps on the calling
// thread while reports arrive through the callback, then unregisters the same function pointer.
int Watch(int argc, char** argv) {
  int seconds = kDefaultWatchSeconds;
  if (argc > 1) return Usage("watch takes at most one number of seconds");
  // The seconds must be 1 to 3600; the cast to DWORD and the multiplication by 1000 then stay in
  // range.
  if (argc == 1 && !ParseInt(argv[0], 1, 3600, &seconds)) return Usage("watch takes 1 to 3600 seconds");
  if (VXRegisterNotificationCallback(PrintEvent, nullptr) == VX_FAILURE) {
    fprintf(stderr, "access_client: watching refused (VX_FAILURE)\n");
    return kRefused;
  }
  printf("watching for %d s\n", seconds);
  fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  VXUnregisterNotificationCallback(PrintEvent);
  printf("watch ended\n");
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command gets the arguments that follow the command word, which is why argc and argv are
  // shifted by two.
  if (argc < 2) return Usage("no command");
  const char* command = argv[1];
  if (strcmp(command, "status") == 0) return argc == 2 ? Status() : Usage("status takes no arguments");
  if (strcmp(command, "set") == 0) return Set(argc - 2, argv + 2);
  if (strcmp(command, "watch") == 0) return Watch(argc - 2, argv + 2);
  return Usage("unknown command");
}

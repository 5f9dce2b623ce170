// Runs the codec filter on a simulated codec from a driver key in this
// machine's registry: the function driver sends a verb list, a combo jack is
// plugged, its type chosen and unplugged, and what reached the codec and the
// function driver is printed.
#include <cstdio>
#include <string>

#include "flt.h"
#include "hda_bus.h"
#include "hda_function_driver.h"
#include "registry_import.h"

namespace {

// A path below HKLM in the running machine's registry; every value beneath it is copied into the
// simulated bus's driver key before AddDevice runs, so the filter finds its configuration there as
// it would at device start.
const char16_t kDriverKey[] = u"Software\\Zintor\\HdaHost\\DriverKey";

// Keeps only the low byte of each UTF-16 unit, which is enough for printing the ASCII key and
// value names used here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Prints eight words to a row: whenever k is a multiple of 8, a newline and an indent come before
// the word.
void PrintList(const char* what, const std::vector<ULONG>& list) {
  std::printf("  %s (%zu):", what, list.size());
  for (size_t k = 0; k < list.size(); ++k) std::printf("%s %08X", k % 8 == 0 ? "\n   " : "", list[k]);
  std::printf("\n");
}

// Each response is 64 bits wide, but only its low 32 bits are printed, through the cast to
// unsigned.
void PrintResponses(const std::vector<ULONGLONG>& r) {
  std::printf("  responses to the function driver:");
  for (size_t k = 0; k < r.size(); ++k) std::printf("%s %08X", k % 8 == 0 ? "\n   " : "", unsigned(r[k]));
  std::printf("\n");
}

// For each response handed over, the printed tag is bits 26 to 31 and the presence is bit 0.
void PrintUnsolicited(HdaFunctionDriver& fd) {
  for (ULONGLONG r : fd.TakeUnsolicited())
    std::printf("  unsolicited response to the function driver: tag %u presence %u\n",
                unsigned((r >> 26) & 0x3F), unsigned(r & 1));
}

// Prints only the first data byte of the value, as a number; a missing value or an empty one shows
// as "(none)".
void PrintStored(KlRegKey* params, const char16_t* name) {
  const KlRegValue* v = KlRegGet(params, name);
  std::printf("  driver key %s = %s\n", Narrow(name).c_str(), v && !v->data.empty() ? std::to_string(v->data[0]).c_str() : "(none)");
}

}  // namespace

int main() {
  // Every printed codec log starts with a ClearLog, so each section shows only the verbs caused by
  // its own step; the pin default configuration is set here, before the bus is built over the
  // codec, so the filter reads it during start-up.
  HdaSimCodec codec(0x40, 2);
  codec.Node(0x12).configDefault = 0x90A60130;
  HdaSimBus bus(codec);
  std::vector<ImportedValue> values;
  if (!ImportRegistryTree(kDriverKey, &values)) {
    std::printf("no driver key HKLM\\%s\n", Narrow(kDriverKey).c_str());
    return 1;
  }
  // Each value goes to its own path below the driver key, so the imported subkey tree is rebuilt
  // in the model.
  for (const ImportedValue& v : values) KlRegSet(KlRegCreateKey(bus.DriverKey(), v.key), v.name, v.type, v.data);
  std::printf("driver key loaded from HKLM\\%s: %zu values\n", Narrow(kDriverKey).c_str(), values.size());

  KlPnpStack stack;
  stack.pdo = bus.Pdo();
  stack.DriverEntry(DriverEntry);
  NTSTATUS status = stack.AddDevice();
  // Both checks are needed: AddDevice can return success without a filter having attached.
  if (!NT_SUCCESS(status) || !stack.HasFilter()) {
    std::printf("the filter did not attach (status %08X)\n", unsigned(status));
    return 1;
  }
  FLT* flt = FltGetContext(stack.device);
  std::printf("filter attached; configuration %s\n", flt->config.loaded ? "loaded" : "NOT loaded (transparent)");
  // The log is cleared after AddDevice, so the verbs printed next are only those of
  // PrepareHardware.
  codec.ClearLog();
  status = stack.PrepareHardware();
  std::printf("hardware prepared: status %08X, own tags registered: %d\n", unsigned(status), bus.RegisteredTags());
  PrintList("verbs of start-up", codec.Log());

  HdaFunctionDriver fd(stack);
  // If the function driver cannot start, the program returns 1 without printing anything.
  if (!NT_SUCCESS(fd.Start())) return 1;
  std::printf("function driver: wrapped interface obtained, tag %u\n", fd.Tag());

  // The SetUnsol verb carries the function driver's own tag, so the unsolicited responses printed
  // later can be matched to it.
  std::vector<ULONG> list = {
      HdaVerb(0, 0x01, kVerbFunctionReset, 0),    HdaVerb(0, 0x21, kVerbSetPinCtrl, 0xC0),
      HdaVerb(0, 0x21, kVerbGetPinCtrl, 0),       HdaVerb4(0, 0x0C, kVerb4SetAmp, 0xB000),
      HdaVerb(0, 0x06, kVerbSetDigConv1, 0x01),   HdaVerb(0, 0x12, kVerbGetConfigDefault, 0),
      HdaVerb(0, 0x18, kVerbSetUnsol, 0x80 | fd.Tag()), HdaVerb(0, 0x18, kVerbGetPinSense, 0)};
  std::printf("=== a verb list through the filter\n");
  PrintList("sent by the function driver", list);
  // Comparing the log of what reached the codec with the list that was sent shows what the filter
  // forwarded, changed or answered itself.
  codec.ClearLog();
  std::vector<ULONGLONG> responses;
  fd.Send(list, &responses);
  PrintList("reached the codec", codec.Log());
  PrintResponses(responses);
  // Runs the work that was queued during Send before the jack section begins, so none of it mixes
  // into that log.
  KlRunWorkItems();

  HDA_COMBO_JACK_INTERFACE jack{};
  // If the query fails, every jack-interface step below is skipped, but plugging and unplugging
  // are still simulated and printed.
  bool haveJack = NT_SUCCESS(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, sizeof(jack), 1,
                                                  reinterpret_cast<INTERFACE*>(&jack)));
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, 0);
  HANDLE handle = KlCreateEventHandle(&event, EVENT_ALL_ACCESS);
  if (haveJack) jack.RegisterJackEvent(jack.Context, &event, handle);
  // The values the filter stores for node 0x18 are read from this subkey of the driver key.
  KlRegKey* params = KlRegFindKey(bus.DriverKey(), u"zt710x");

  std::printf("=== combo jack plugged\n");
  codec.ClearLog();
  // Work items run right after the presence change, so the filter's deferred handling reaches the
  // codec log before it is printed.
  bus.SetPresence(0x18, true);
  KlRunWorkItems();
  PrintList("reached the codec", codec.Log());
  // In the pin-sense response as the function driver reads it, the top bit is taken as presence.
  std::printf("  jack event %s; the function driver reads the pin as %s\n",
              KeReadStateEvent(&event) ? "signalled (a type is awaited)" : "not signalled",
              fd.Read(HdaVerb(0, 0x18, kVerbGetPinSense, 0)) >> 31 ? "present" : "absent");
  PrintStored(params, u"n18HpLiJackInserted");
  if (haveJack) {
    status = jack.SetDeviceType(jack.Context, 1);
    std::printf("  device type 1 chosen: status %08X\n", unsigned(status));
    PrintUnsolicited(fd);
    std::printf("  the function driver now reads the pin as %s\n",
                fd.Read(HdaVerb(0, 0x18, kVerbGetPinSense, 0)) >> 31 ? "present" : "absent");
    PrintStored(params, u"n18DeviceType");
  }
  std::printf("=== combo jack unplugged\n");
  codec.ClearLog();
  bus.SetPresence(0x18, false);
  KlRunWorkItems();
  PrintList("reached the codec", codec.Log());
  PrintUnsolicited(fd);
  PrintStored(params, u"n18HpLiJackInserted");
  PrintStored(params, u"n18DeviceType");
  if (haveJack) {
    // The event is unregistered before its handle is closed and the event deleted; the dereference
    // gives back the reference that the interface query took.
    jack.UnregisterJackEvent(jack.Context, &event);
    jack.InterfaceDereference(jack.Context);
  }
  KlCloseEventHandle(handle);
  KlDeleteDispatcherObject(&event);

  std::printf("=== stop and removal\n");
  fd.Stop();
  stack.ReleaseHardware();
  // The log is cleared after Stop and ReleaseHardware, so only the verbs sent during Remove are
  // printed.
  codec.ClearLog();
  stack.Remove();
  PrintList("exit verbs that reached the codec", codec.Log());
  auto violations = KlTakeViolations();
  std::printf("pool allocations outstanding: %zu; kernel rules broken: %zu; bus references left: %d\n",
              KlPoolOutstanding(), violations.size(), bus.References());
  for (const auto& v : violations) std::printf("  %s\n", v.c_str());
  // The program succeeds only when no kernel rule was broken and no pool allocation is left; the
  // bus references are printed but never checked.
  return violations.empty() && KlPoolOutstanding() == 0 ? 0 : 1;
}

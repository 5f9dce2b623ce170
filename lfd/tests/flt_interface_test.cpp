// The wrapped bus interface and the private combo-jack interface.
#include "flt_fixture.h"

namespace {

using Interface = FltFixture;

// Sends a query for the V2 bus interface through the test stack. The size defaults to the whole
// structure, so a caller passes a smaller size only to test the too-small path.
NTSTATUS Query(KlPnpStack& s, HDAUDIO_BUS_INTERFACE_V2* out, USHORT size = sizeof(HDAUDIO_BUS_INTERFACE_V2)) {
  return s.QueryInterface(GUID_HDAUDIO_BUS_INTERFACE_V2, size, kHdaBusInterfaceV2Version,
                          reinterpret_cast<INTERFACE*>(out));
}

// Sets node 0x18's SlavePin parameter to 0x19, which gives the filter a combo master.
// NoComboMasterNoPrivateInterface shows that without one the private interface is refused.
void Configured(FltFixture& t) { t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19); }

// Each query hands out its own copy with its own context and one bus reference. The copy's own
// tags stay registered while any reference to that copy is held, and go with its last reference.
TEST_F(Interface, TwoQueriesGiveTwoCopiesEachHoldingOneLowerReference) {
  Configured(*this);
  Start();
  // Baseline taken after Start, so only references added by the two queries below are counted.
  int held = bus.References();
  HDAUDIO_BUS_INTERFACE_V2 a{}, b{};
  ASSERT_EQ(Query(stack, &a), STATUS_SUCCESS);
  ASSERT_EQ(Query(stack, &b), STATUS_SUCCESS);
  EXPECT_NE(a.Context, b.Context);
  EXPECT_EQ(a.Size, 176);
  EXPECT_EQ(bus.References(), held + 2);
  // A reference taken on the copy reaches the bus count, raising it to held + 3.
  a.InterfaceReference(a.Context);
  EXPECT_EQ(bus.References(), held + 3);
  a.InterfaceDereference(a.Context);
  EXPECT_EQ(bus.RegisteredTags(), 1);  // still referenced: own tags stay
  a.InterfaceDereference(a.Context);   // the copy's last reference
  EXPECT_EQ(bus.References(), held + 1);
  EXPECT_EQ(bus.RegisteredTags(), 0);
  // Releasing b brings the count back to the baseline, so each copy held exactly one bus
  // reference.
  b.InterfaceDereference(b.Context);
  EXPECT_EQ(bus.References(), held);
}

// Members the filter does not wrap receive the bus's own context. The wall clock pointer is
// therefore the bus's wallClock field, and the resource information comes back as the bus's values
// 0 and 1.
TEST_F(Interface, ForwardedMembersReachTheBusWithItsOwnContext) {
  Configured(*this);
  Start();
  StartClient();
  ULONG* reg = nullptr;
  client.Bus().GetWallClockRegister(client.Bus().Context, &reg);
  EXPECT_EQ(reg, &bus.wallClock);
  // 9 is a sentinel, so the checks below show that both outputs were written.
  UCHAR address = 9, afg = 9;
  client.Bus().GetResourceInformation(client.Bus().Context, &address, &afg);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(afg, 1);
}

TEST_F(Interface, QueriesThatCannotBeAnswered) {
  Configured(*this);
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  HDAUDIO_BUS_INTERFACE_V2 out{};
  EXPECT_EQ(Query(stack, &out), STATUS_DEVICE_NOT_READY);  // before start
  ASSERT_EQ(stack.PrepareHardware(), STATUS_SUCCESS);
  // Read after PrepareHardware, so the refused query below can be shown to take no reference.
  int held = bus.References();
  EXPECT_EQ(Query(stack, &out, 64), STATUS_BUFFER_TOO_SMALL);  // the whole copy would not fit
  EXPECT_EQ(bus.References(), held);
  HDA_COMBO_JACK_INTERFACE jack{};
  EXPECT_EQ(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, 48, 1, reinterpret_cast<INTERFACE*>(&jack)),
            STATUS_NOT_SUPPORTED);  // passed down; the bus knows no such interface
  // A refused query leaves the caller's structure untouched.
  EXPECT_EQ(jack.Context, nullptr);
}

// Only an S/PDIF association is configured, so there is no combo master and the private query
// fails.
TEST_F(Interface, NoComboMasterNoPrivateInterface) {
  SetByte(Node(0x1E, "AssocSpdif"), 6);
  Start();
  HDA_COMBO_JACK_INTERFACE jack{};
  EXPECT_EQ(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, sizeof(jack), 1, reinterpret_cast<INTERFACE*>(&jack)),
            STATUS_NOT_SUPPORTED);
}

// The filter refuses a tag above 63 in both directions. Unregistering 64 fails, and a registration
// for which the bus hands out such a tag fails without keeping that tag.
TEST_F(Interface, ClientTagsOfTheBusAbove63AreRefused) {
  Configured(*this);
  Start();
  HDAUDIO_BUS_INTERFACE_V2 out{};
  ASSERT_EQ(Query(stack, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.UnregisterEventCallback(out.Context, 64), STATUS_INVALID_PARAMETER);
  bus.tagAbove63OnRegistration = 1;  // the first registration was the filter's own
  UCHAR tag = 0;
  EXPECT_EQ(out.RegisterEventCallback(out.Context, [](HDAUDIO_CODEC_RESPONSE, PVOID) {}, nullptr, &tag),
            STATUS_INVALID_PARAMETER);
  // Only the filter's own registration remains, so the refused tag was not kept.
  EXPECT_EQ(bus.RegisteredTags(), 1);
  out.InterfaceDereference(out.Context);
}

// With DeletePinConfigOverrideVerbs set, the client's start sets NumVerbs under the driver key's
// PinConfigOverrideVerbs to 0. It is seeded with 4 so the change is visible.
TEST_F(Interface, RegistrationClearsThePinConfigurationOverrideVerbs) {
  SetByte(u"DeletePinConfigOverrideVerbs", 1);
  KlRegKey* overrides = KlRegCreateKey(bus.DriverKey(), u"PinConfigOverrideVerbs");
  KlRegSetByte(overrides, u"NumVerbs", 4);
  Start();
  StartClient();
  EXPECT_EQ(KlRegGet(overrides, u"NumVerbs")->data, std::vector<UCHAR>{0});
}

// With DoubleResetOnStop set, the client's Stop drops the last reference, and the filter then
// sends two function resets to node 1.
TEST_F(Interface, DoubleResetAtTheLastDereference) {
  SetByte(u"DoubleResetOnStop", 1);
  Start();
  StartClient();
  // Sent collects the verbs that reach the codec while the lambda runs.
  auto sent = Sent([&] { client.Stop(); });
  EXPECT_EQ(sent, (std::vector<ULONG>{V(1, kVerbFunctionReset), V(1, kVerbFunctionReset)}));
}

// Fixture with a configured, started filter, the private combo-jack interface, and a notification
// event reached through a full-access handle.
class JackEvents : public FltFixture {
 protected:
  void SetUp() override {
    FltFixture::SetUp();
    Configured(*this);
    Start();
    ASSERT_EQ(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, sizeof(jack), 1, reinterpret_cast<INTERFACE*>(&jack)),
              STATUS_SUCCESS);
    KeInitializeEvent(&event, NotificationEvent, 0);
    handle = KlCreateEventHandle(&event, EVENT_ALL_ACCESS);
  }
  void TearDown() override {
    jack.InterfaceDereference(jack.Context);
    FltFixture::TearDown();
    // Checked after the fixture's tear-down removes the device, so registrations still held by a
    // test must have been released by that removal.
    EXPECT_EQ(KlEventReferences(&event), 0);
    KlCloseEventHandle(handle);
    KlDeleteDispatcherObject(&event);
  }
  HDA_COMBO_JACK_INTERFACE jack{};
  KEVENT event;
  HANDLE handle = nullptr;
};

// The same key fills all 256 slots, each taking one event reference. The 257th registration fails
// and takes no reference, and one unregistration of the key frees all 256.
TEST_F(JackEvents, The257thEventIsRefusedAndNotKept) {
  int key = 0;
  for (ULONG k = 0; k < kFltNotifySlotCount; ++k)
    ASSERT_EQ(jack.RegisterJackEvent(jack.Context, &key, handle), STATUS_SUCCESS);
  EXPECT_EQ(KlEventReferences(&event), 256);
  EXPECT_EQ(jack.RegisterJackEvent(jack.Context, &key, handle), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(KlEventReferences(&event), 256);
  jack.UnregisterJackEvent(jack.Context, &key);
  EXPECT_EQ(KlEventReferences(&event), 0);
}

TEST_F(JackEvents, OneUnregistrationReleasesEverySlotOfItsKey) {
  int a = 0, b = 0;
  ASSERT_EQ(jack.RegisterJackEvent(jack.Context, &a, handle), STATUS_SUCCESS);
  ASSERT_EQ(jack.RegisterJackEvent(jack.Context, &a, handle), STATUS_SUCCESS);
  ASSERT_EQ(jack.RegisterJackEvent(jack.Context, &b, handle), STATUS_SUCCESS);
  // Unregistering a frees both of its slots and leaves b's single reference.
  jack.UnregisterJackEvent(jack.Context, &a);
  EXPECT_EQ(KlEventReferences(&event), 1);
  jack.UnregisterJackEvent(jack.Context, &b);
}

// A handle with only SYNCHRONIZE access is refused, and so is a handle value that names nothing.
// Neither attempt keeps an event reference.
TEST_F(JackEvents, AnEventIsReferencedWithTheRightToSetIt) {
  HANDLE waitOnly = KlCreateEventHandle(&event, SYNCHRONIZE);
  EXPECT_EQ(jack.RegisterJackEvent(jack.Context, this, waitOnly), STATUS_ACCESS_DENIED);
  EXPECT_EQ(jack.RegisterJackEvent(jack.Context, this, reinterpret_cast<HANDLE>(0x77)), STATUS_INVALID_HANDLE);
  EXPECT_EQ(KlEventReferences(&event), 0);
  KlCloseEventHandle(waitOnly);
}

TEST_F(JackEvents, EventsStillRegisteredAreReleasedAtCleanup) {
  ASSERT_EQ(jack.RegisterJackEvent(jack.Context, this, handle), STATUS_SUCCESS);
  EXPECT_EQ(KlEventReferences(&event), 1);  // tear-down removes the device and expects 0
}

// When node 0x18 already awaits a device type, a new registration finds its event set at once.
TEST_F(JackEvents, ARegistrationWhileATypeIsAwaitedStartsSignalled) {
  N(0x18).awaitingType = 1;
  ASSERT_EQ(jack.RegisterJackEvent(jack.Context, this, handle), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  jack.UnregisterJackEvent(jack.Context, this);
}

}  // namespace

// Start-up, teardown and the one-verb operations.
#include "flt_fixture.h"

namespace {

using Device = FltFixture;

// Gives node 0x1E an S/PDIF association and makes 0x18 a combo master; these are the two kinds of
// pin that register a tag of their own.
void OwnTagPins(FltFixture& t) {
  t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x06);
  t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19);
}

TEST_F(Device, PrepareRegistersOneOwnTagPerSpdifAndComboPin) {
  OwnTagPins(*this);
  Start();
  EXPECT_EQ(bus.RegisteredTags(), 2);
  // Both tags lie below 64, differ from each other, and map back to their nodes through tagToNode;
  // node 0x10 gets none.
  ULONG combo = N(0x18).ownTag, spdif = N(0x1E).ownTag;
  ASSERT_LT(combo, 64u);
  ASSERT_LT(spdif, 64u);
  EXPECT_NE(combo, spdif);
  EXPECT_EQ(Flt()->tagToNode[combo], 0x18);
  EXPECT_EQ(Flt()->tagToNode[spdif], 0x1E);
  EXPECT_EQ(N(0x10).ownTag, kFltNoTag);
  EXPECT_EQ(N(0x10).powerState, 3);
}

// The S/PDIF value is read before node 0x32's binary InAmpCaps ends the load, so one tag is still
// registered. The client nonetheless receives the bus interface unwrapped.
TEST_F(Device, AHalfLoadedConfigurationIsTransparentButRegistersItsPins) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  SetByte(Node(0x30, "DeviceType"), 1);  // ignored: no combo master
  SetDword(Node(0x31, "PinConfig"), 0);
  SetBlock(Node(0x32, "InAmpCaps"), {1, 2});
  Start();
  EXPECT_EQ(Flt()->config.loaded, 0);
  EXPECT_EQ(bus.RegisteredTags(), 1);
  StartClient();
  EXPECT_EQ(client.Bus().Context, &bus);  // the bus driver's own interface, unwrapped
}

TEST_F(Device, APinLeftHalfConfiguredFindsItsLocksInitialised) {
  SetByte(Node(0x18, "SlavePin"), 0x19);
  SetByte(Node(0x18, "DeviceType"), 3);  // fatal after the master was set up
  Start();
  ASSERT_EQ(Flt()->config.loaded, 0);
  // An enabled report carrying the master's own tag, plus a presence change, queues the combo-jack
  // work item; that item must find the master's locks ready.
  codec.Node(0x18).unsol = 0x80 | N(0x18).ownTag;
  bus.SetPresence(0x18, true);
  EXPECT_EQ(KlRunWorkItems(), 1u);  // the combo-jack item waits on the master's mutex and the jack lock
}

TEST_F(Device, ATagAbove63EndsStartUpAndGivesBackEveryTag) {
  OwnTagPins(*this);
  bus.tagAbove63OnRegistration = 1;  // the second own registration
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(stack.PrepareHardware(), STATUS_INVALID_PARAMETER);
  // A failure on the second registration gives back both the first tag and the bad one, clears
  // both own tags, and leaves the stop lock refusing.
  EXPECT_EQ(bus.RegisteredTags(), 0);
  EXPECT_EQ(bus.unregistered.size(), 2u);  // the one registered before, and tag 64
  EXPECT_EQ(N(0x18).ownTag, kFltNoTag);
  EXPECT_EQ(N(0x1E).ownTag, kFltNoTag);
  EXPECT_EQ(FltStopLockAcquire(&Flt()->stopLock), STATUS_DELETE_PENDING);
}

TEST_F(Device, StopAndRestartRegisterAgainAndUnregisterEachTagOnce) {
  OwnTagPins(*this);
  Start();
  StartClient();
  client.Stop();  // last wrapped reference: own tags go
  EXPECT_EQ(bus.RegisteredTags(), 0);
  ASSERT_EQ(stack.ReleaseHardware(), STATUS_SUCCESS);
  // Cleared so the check after the restart shows that the prepare sets it to 3 again.
  N(0x10).powerState = 0;
  ASSERT_EQ(stack.PrepareHardware(), STATUS_SUCCESS);
  EXPECT_EQ(bus.RegisteredTags(), 2);
  EXPECT_EQ(N(0x10).powerState, 3);
  ASSERT_EQ(stack.ReleaseHardware(), STATUS_SUCCESS);
  EXPECT_EQ(bus.RegisteredTags(), 0);
  // A second unregistration of a tag would be a recorded violation (checked at tear-down).
  EXPECT_EQ(bus.unregistered.size(), 5u);  // 2 at the client's last dereference, 1 client tag, 2 at release
}

TEST_F(Device, ExitVerbsGoOutAtRemovalThroughAHeldInterface) {
  SetVerbs(u"ExitVerbs", {0xF0170500, 0x01470700});
  codec.Node(0x14).pinCtrl = 0x40;
  Start();
  StartClient();
  client.Stop();
  // Exit verbs are not sent at release; they go out at removal, through the interface the filter
  // still holds, and pin 0x14's control ends at 0.
  auto atRelease = Sent([&] { ASSERT_EQ(stack.ReleaseHardware(), STATUS_SUCCESS); });
  EXPECT_TRUE(atRelease.empty());
  auto atRemove = Sent([&] { stack.Remove(); });
  EXPECT_EQ(atRemove, (std::vector<ULONG>{0x00170500, 0x01470700}));  // codec address put in place
  EXPECT_EQ(codec.Node(0x14).pinCtrl, 0);
  // Removal has already run, so TearDown must not stop again.
  stopped = true;
}

TEST_F(Device, NoInterfaceNoExitVerbs) {
  SetVerbs(u"ExitVerbs", {0x00170500});
  bus.queryStatus = STATUS_NOT_SUPPORTED;
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(stack.PrepareHardware(), STATUS_NOT_SUPPORTED);
  // Without an interface, no exit verbs can go out at removal.
  EXPECT_TRUE(Sent([&] { stack.Remove(); }).empty());
  stopped = true;
}

TEST_F(Device, APendingQueryIsWaitedFor) {
  bus.queryPends = true;
  Start();
  // The start completes only after the pending query, and the interface is then held.
  EXPECT_EQ(Flt()->busHeld, 1);
}

TEST_F(Device, APendingQueryThatFailsHoldsNothing) {
  bus.queryPends = true;  // only the wait learns the final status
  bus.queryStatus = STATUS_NOT_SUPPORTED;
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_EQ(stack.PrepareHardware(), STATUS_NOT_SUPPORTED);
  // No interface is held when the pending query fails.
  EXPECT_EQ(Flt()->busHeld, 0);
}

TEST_F(Device, AnInvalidResponseIsAFailedRead) {
  Start();
  ULONG response = 0x1234;
  EXPECT_EQ(FltGetVerb(Flt(), 0x20, kVerbGetPinSense, &response), STATUS_SUCCESS);
  // The read for node 0x50 fails with a protocol error and zeroes the response.
  EXPECT_EQ(FltGetVerb(Flt(), 0x50, kVerbGetPinSense, &response), STATUS_DEVICE_PROTOCOL_ERROR);
  EXPECT_EQ(response, 0u);
}

TEST_F(Device, HiddenHeadphoneEnableIsClearedAtStartUp) {
  SetByte(Node(0x21, "IgnoreHpEnable"), 1);
  SetByte(Node(0x21, "PostResetPinCtrl"), 0xC0);
  codec.Node(0x21).pinCtrl = 0xC0;
  Start();
  // Bit 0x80 is cleared from 0xC0 on the codec, while the client's view keeps both enables set.
  EXPECT_EQ(codec.Node(0x21).pinCtrl, 0x40);
  EXPECT_EQ(N(0x21).clientHpEnable, 1);
  EXPECT_EQ(N(0x21).clientOutEnable, 1);
}

TEST_F(Device, AllocationFailureAtEveryStartUpAllocationLeaksNothing) {
  OwnTagPins(*this);
  SetVerbs(u"InitVerbs", {0x00170500});
  SetBlock(u"Gpio1ExtAmpCfg", {0x14, 0, 0, 1});
  uint64_t before = KlPoolAllocationCount();
  Start();
  uint64_t perStart = KlPoolAllocationCount() - before;
  Stop();
  ASSERT_GT(perStart, 3u);
  RecordProperty("allocations_per_start", static_cast<int>(perStart));
  // Fails each start-up allocation in turn on a fresh stack; k counts from the allocation count
  // just before the add.
  for (uint64_t k = 1; k <= perStart; ++k) {
    SCOPED_TRACE(k);
    KlPnpStack s;
    s.pdo = bus.Pdo();
    ASSERT_EQ(s.DriverEntry(DriverEntry), STATUS_SUCCESS);
    KlPoolFailAllocation(static_cast<int64_t>(KlPoolAllocationCount() + k));
    NTSTATUS add = s.AddDevice();
    NTSTATUS prepare = STATUS_UNSUCCESSFUL;
    bool loaded = false;
    if (NT_SUCCESS(add) && s.HasFilter()) {
      loaded = FltGetContext(s.device)->config.loaded;
      prepare = s.PrepareHardware();
      s.ReleaseHardware();
    }
    KlPoolFailAllocation(-1);
    // Every failure shows: the add or the start fails, or the filter stays transparent.
    EXPECT_FALSE(NT_SUCCESS(add) && NT_SUCCESS(prepare) && loaded);
    if (!NT_SUCCESS(add)) {
      EXPECT_EQ(add, STATUS_INSUFFICIENT_RESOURCES);
    }
    s.Remove();
    EXPECT_EQ(KlPoolOutstanding(), poolAtStart);
    EXPECT_EQ(bus.RegisteredTags(), 0);
    EXPECT_EQ(bus.References(), 0);
  }
}

TEST_F(Device, StopLockRefusesAfterReleaseAndOpensAgainAtStart) {
  Start();
  FltStopLock* sl = &Flt()->stopLock;
  ASSERT_EQ(FltStopLockAcquire(sl), STATUS_SUCCESS);
  FltStopLockRelease(sl);
  ASSERT_EQ(stack.ReleaseHardware(), STATUS_SUCCESS);
  // After release the lock refuses acquisition; the next prepare opens it again.
  EXPECT_EQ(FltStopLockAcquire(sl), STATUS_DELETE_PENDING);
  ASSERT_EQ(stack.PrepareHardware(), STATUS_SUCCESS);
  EXPECT_EQ(FltStopLockAcquire(sl), STATUS_SUCCESS);
  FltStopLockRelease(sl);
}

}  // namespace

// Jack reports, the filter's and the client's, on the virtual clock.
#include <algorithm>
#include <tuple>

#include "flt_fixture.h"

namespace {

using Jack = FltFixture;

// TagOf takes bits 26 to 31 of the response's low 32 bits, so a response built with 5 << 26 gives
// 5. PresenceOf takes bit 0.
ULONG TagOf(ULONGLONG response) { return (static_cast<ULONG>(response) >> 26) & 0x3F; }
bool PresenceOf(ULONGLONG response) { return (response & 1) != 0; }

// URHysteresis 1 paces node 0x1C's reports. After a long idle a change is reported at once, and
// later ones go out at least 500 ms after the previous report. Here the changes at +100 and +200
// ms become two work items, run in order at 10501 and then at 10501 + 500 or later.
TEST_F(Jack, PacedReportsAreAtLeastTheSettlingTimeApart) {
  SetByte(Node(0x1C, "URHysteresis"), 1);
  Start();
  StartClient();
  ULONG tag = client.Tag();
  client.Send({V(0x01, kVerbFunctionReset)}, nullptr);  // its answer names the SDataIn line
  // 0x80 is the enable bit of the unsolicited-response verb, and the client's tag fills the low
  // bits.
  client.Send({V(0x1C, kVerbSetUnsol, 0x80 | tag)}, nullptr);
  // Runs whatever these transfers queued, so the next count sees only the presence change.
  KlRunWorkItems();
  bus.SetPresence(0x1C, true);  // long idle before: reported at once
  EXPECT_EQ(KlRunWorkItems(), 1u);
  auto first = client.TakeUnsolicited();
  ASSERT_EQ(first.size(), 1u);
  // The low half carries the tag at bit 26 and presence at bit 0.
  EXPECT_EQ(first[0], (0x80000010ull | 2) << 32 | ULONGLONG(tag) << 26 | 1);  // SDataIn 2, unsolicited, valid
  // The virtual clock's starting value is 10000 ms, and the first report did not advance it.
  EXPECT_EQ(KlClockMs(), 10000u);
  KlClockAdvanceMs(100);
  bus.SetPresence(0x1C, false);
  KlClockAdvanceMs(100);
  bus.SetPresence(0x1C, true);
  // Each presence change queues its own work item.
  ASSERT_EQ(KlWorkPending(), 2u);
  ASSERT_TRUE(KlRunOneWorkItem());  // the change at t=100 waits until t=501
  auto second = client.TakeUnsolicited();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(PresenceOf(second[0]));
  EXPECT_EQ(KlClockMs(), 10501u);
  ASSERT_TRUE(KlRunOneWorkItem());
  auto third = client.TakeUnsolicited();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_TRUE(PresenceOf(third[0]));
  EXPECT_GE(KlClockMs(), 10501u + 500u);
}

// The report is delivered at DISPATCH_LEVEL with neither jackLock nor rewriteLock held. A callback
// that sends a transfer therefore succeeds instead of meeting a lock its own call path holds.
TEST_F(Jack, AReportReachesTheClientWithNoFilterLockHeld) {
  StartPaced(0x1C, 1);
  ULONG tag = client.Tag();
  bool locksFree = false;
  NTSTATUS sent = STATUS_UNSUCCESSFUL;
  client.onUnsolicited = [&](ULONGLONG) {  // a client that sends a transfer from its callback
    locksFree = !Flt()->jackLock.held && !Flt()->rewriteLock.held;
    if (locksFree) sent = client.Send({V(0x1C, kVerbSetUnsol, 0x80 | tag)}, nullptr);
  };
  bus.SetPresence(0x1C, true);
  EXPECT_EQ(KlRunWorkItems(), 1u);
  client.onUnsolicited = nullptr;
  EXPECT_TRUE(locksFree);
  EXPECT_EQ(sent, STATUS_SUCCESS);
  EXPECT_EQ(client.lastCallbackIrql, DISPATCH_LEVEL);
  EXPECT_EQ(client.TakeUnsolicited().size(), 1u);
}

// The elapsed time is in 100 ns units, so 5000000 is 500 ms. Time within half a millisecond of the
// settling time counts as due and goes out with no wait, while 4994999 waits 2 ms on the clock.
TEST_F(Jack, AReportDueToTheNearestMillisecondGoesOutAtOnce) {
  StartPaced(0x1C, 1);
  struct {
    ULONGLONG since;  // interrupt time since the last report, 100 ns units
    uint64_t waitMs;
  } cases[] = {{5000000, 0}, {4995000, 0}, {4994999, 2}};  // 500 ms, 499.5 ms (rounds up), just below
  bool present = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    // Backdates the last report so that the elapsed time at the change equals c.since.
    Flt()->lastReportTime = KeQueryInterruptTime() - c.since;
    uint64_t start = KlClockMs();
    // Alternates presence so that every case is a real change and queues exactly one work item.
    present = !present;
    bus.SetPresence(0x1C, present);
    EXPECT_EQ(KlRunWorkItems(), 1u);
    EXPECT_EQ(KlClockMs() - start, c.waitMs);
    EXPECT_EQ(client.TakeUnsolicited().size(), 1u);
  }
}

// With master 0x1A and slave 0x1B and no pacing, each slave change reports to both tags at once.
// Once the master's enable bit is cleared, only the slave's report remains.
TEST_F(Jack, UnpacedSlaveSettingNodesReportAtOnce) {
  // The low byte names the slave node, and the upper bytes are zero here.
  SetDword(Node(0x1A, "SlaveURSettings"), 0x1B);
  Start();
  StartClient();
  UCHAR masterTag = client.RegisterExtraTag();
  // The slave is enabled with the client's tag and the master with an extra tag, so their reports
  // can be told apart.
  client.Send({V(0x1B, kVerbSetUnsol, 0x80 | client.Tag()), V(0x1A, kVerbSetUnsol, 0x80 | masterTag)}, nullptr);
  KlRunWorkItems();
  for (bool present : {true, false, true}) {
    bus.SetPresence(0x1B, present);
    EXPECT_EQ(KlRunWorkItems(), 1u);
    EXPECT_EQ(client.TakeUnsolicited().size(), 2u);
  }
  EXPECT_EQ(KlClockMs(), 10000u);  // nobody waited
  client.Send({V(0x1A, kVerbSetUnsol, masterTag)}, nullptr);  // the master's reports off, its tag kept
  bus.SetPresence(0x1B, false);
  EXPECT_EQ(KlRunWorkItems(), 1u);
  auto reports = client.TakeUnsolicited();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(TagOf(reports[0]), client.Tag());
}

// With URHysteresis 2, a client's pin sense read of the node cancels its queued report. With 1,
// the report is paced but a read leaves it queued.
TEST_F(Jack, AClientReadOfAHysteresis2NodeCancelsItsPendingReport) {
  SetByte(Node(0x1C, "URHysteresis"), 2);
  SetByte(Node(0x1D, "URHysteresis"), 1);  // paced, but a read does not cancel
  Start();
  StartClient();
  client.Send({V(0x1C, kVerbSetUnsol, 0x80 | client.Tag())}, nullptr);
  FLT* flt = Flt();
  // Set on the filter's node state directly, and the read returning 1 below follows this value.
  N(0x1C).presence = 1;
  FltQueueReport(flt, 0x1D);
  FltQueueReport(flt, 0x1C);
  EXPECT_EQ(client.Read(V(0x1C, kVerbGetPinSense)) >> 31, 1u);
  EXPECT_EQ(client.Read(V(0x1D, kVerbGetPinSense)) >> 31, 0u);
  // Pending reports form a list linked by node number through nextPending, with 0 ending it. Only
  // 0x1D is left.
  EXPECT_EQ(flt->reportQueueHead, 0x1D);
  EXPECT_EQ(N(0x1D).nextPending, 0);
}

// A response whose tag has no registered callback is dropped. One carrying the client's tag
// reaches the client unchanged at DISPATCH_LEVEL.
TEST_F(Jack, AResponseForATagWithoutCallbackIsDropped) {
  Start();
  StartClient();
  codec.Node(0x20).unsol = 0x80 | 0x30;  // a tag nobody registered
  bus.SetPresence(0x20, true);
  EXPECT_TRUE(client.TakeUnsolicited().empty());
  codec.Node(0x20).unsol = 0x80 | client.Tag();
  bus.SetPresence(0x20, false);
  EXPECT_EQ(client.TakeUnsolicited().size(), 1u);  // an ordinary node's response passes unchanged
  EXPECT_EQ(client.lastCallbackIrql, DISPATCH_LEVEL);
}

// One row per case: the slave mode, whether converter A or B streams, the slave's presence, and
// the expected presence bits of the slave and master reports.
struct SlaveCase {
  ULONG mode;
  bool aStreams, bStreams, present;
  bool slave, master;
};

// At codec address 0 and at another.
class SlaveModes : public FltFixture, public ::testing::WithParamInterface<std::tuple<SlaveCase, UCHAR>> {
 public:
  // Each fixture is built at the codec address taken from the parameter, either 0 or 5.
  SlaveModes() : FltFixture(std::get<1>(GetParam())) {}
};

// One slave change yields two reports, slave tag first and then master tag, each with the presence
// the table expects. Pin sense reads of both nodes agree with those reports.
TEST_P(SlaveModes, MasterAndSlaveReportTheCombination) {
  const SlaveCase& c = std::get<0>(GetParam());
  // Master 0x1A, slave 0x1B; nodes A and B are the converters 2 and 3 of a virtual DAC pair.
  SetDword(Node(0x1A, "SlaveURSettings"), 0x1B | c.mode << 8 | 2u << 16 | 3u << 24);
  SetDword(Node(0x03, "VirtualDacSettings"), 0x15140302);
  Start();
  StartClient();
  UCHAR slaveTag = client.Tag(), masterTag = client.RegisterExtraTag();
  client.Send(AtAll({V(0x1B, kVerbSetUnsol, 0x80 | slaveTag), V(0x1A, kVerbSetUnsol, 0x80 | masterTag)}), nullptr);
  // A nonzero stream makes the converter count as streaming.
  if (c.aStreams) client.Send(AtAll({V(0x02, kVerbSetConvStream, 0x10)}), nullptr);
  if (c.bStreams) client.Send(AtAll({V(0x03, kVerbSetConvStream, 0x50)}), nullptr);
  KlRunWorkItems();
  // Discards reports caused by the setup, so only the change below is counted.
  client.TakeUnsolicited();
  bus.SetPresence(0x1B, c.present);
  ASSERT_EQ(KlRunWorkItems(), 1u);
  auto reports = client.TakeUnsolicited();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(TagOf(reports[0]), slaveTag);
  EXPECT_EQ(PresenceOf(reports[0]), c.slave);
  EXPECT_EQ(TagOf(reports[1]), masterTag);
  EXPECT_EQ(PresenceOf(reports[1]), c.master);
  EXPECT_EQ(client.Read(At(V(0x1A, kVerbGetPinSense))) >> 31, c.master ? 1u : 0u);
  EXPECT_EQ(client.Read(At(V(0x1B, kVerbGetPinSense))) >> 31, c.slave ? 1u : 0u);
}

// Each row runs at both addresses. For example, in mode 1 a present slave gives a present slave
// with an absent master, and an absent slave gives the reverse. In mode 3 the master's bit depends
// on which converter streams.
INSTANTIATE_TEST_SUITE_P(Modes, SlaveModes,
                         ::testing::Combine(::testing::Values(SlaveCase{0, false, false, true, true, true},
                                           SlaveCase{0, false, false, false, false, false},
                                           SlaveCase{1, false, false, true, true, false},
                                           SlaveCase{1, false, false, false, false, true},
                                           SlaveCase{2, false, false, false, false, true},
                                           SlaveCase{3, true, false, true, true, false},
                                           SlaveCase{3, false, true, true, false, true},
                                           SlaveCase{3, false, false, true, true, true},
                                           SlaveCase{4, true, false, true, true, false},
                                           SlaveCase{4, false, true, true, true, true}),
                                            ::testing::Values(0, 5)));

// In mode 3, converter A streaming makes the master read absent. Stopping A queues a work item
// that reads the slave's pin sense again, after which the master reads present.
TEST_F(Jack, StoppingConverterAReReadsTheSlaveAndTheMasterReadsPresent) {
  SetDword(Node(0x1A, "SlaveURSettings"), 0x1B | 3u << 8 | 2u << 16 | 3u << 24);
  SetDword(Node(0x03, "VirtualDacSettings"), 0x15140302);
  codec.Node(0x1B).present = true;
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);  // the first transfer's read-backs
  EXPECT_EQ(client.Read(V(0x1A, kVerbGetPinSense)) >> 31, 1u);
  client.Send({V(0x02, kVerbSetConvStream, 0x10)}, nullptr);
  EXPECT_EQ(KlRunWorkItems(), 1u);
  EXPECT_EQ(client.Read(V(0x1A, kVerbGetPinSense)) >> 31, 0u);
  client.Send({V(0x02, kVerbSetConvStream, 0x00)}, nullptr);
  EXPECT_EQ(KlRunWorkItems(), 1u);  // the slave's pin sense read again
  EXPECT_EQ(client.Read(V(0x1A, kVerbGetPinSense)) >> 31, 1u);
  EXPECT_EQ(client.Read(V(0x1B, kVerbGetPinSense)) >> 31, 1u);
}

// Fixture with combo master 0x18 and slave pin 0x19, both enabled by the client with separate
// tags. The private interface is obtained and an event is registered under the key this. TearDown
// unregisters before the last interface reference goes.
class ComboJack : public FltFixture {
 protected:
  void SetUp() override {
    FltFixture::SetUp();
    SetByte(Node(0x18, "SlavePin"), 0x19);
    Start();
    StartClient();
    slaveTag = client.RegisterExtraTag();
    client.Send({V(0x18, kVerbSetUnsol, 0x80 | client.Tag()), V(0x19, kVerbSetUnsol, 0x80 | slaveTag)}, nullptr);
    ASSERT_EQ(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, sizeof(jack), 1,
                                   reinterpret_cast<INTERFACE*>(&jack)),
              STATUS_SUCCESS);
    KeInitializeEvent(&event, NotificationEvent, 0);
    handle = KlCreateEventHandle(&event, EVENT_ALL_ACCESS);
    ASSERT_EQ(jack.RegisterJackEvent(jack.Context, this, handle), STATUS_SUCCESS);
  }
  void TearDown() override {
    jack.UnregisterJackEvent(jack.Context, this);
    jack.InterfaceDereference(jack.Context);
    KlCloseEventHandle(handle);
    FltFixture::TearDown();
    KlDeleteDispatcherObject(&event);
  }
  ULONG Type() {
    // 9 is a sentinel, so an unwritten output is seen.
    ULONG t = 9;
    EXPECT_EQ(jack.GetDeviceType(jack.Context, &t), STATUS_SUCCESS);
    return t;
  }
  // Bit 31 of the pin sense response is the presence bit.
  ULONG Sense(ULONG node) { return client.Read(V(node, kVerbGetPinSense)) >> 31; }
  // First byte of node 0x18's registry value with the given suffix.
  UCHAR Stored(const char* suffix) { return KlRegGet(params, Node(0x18, suffix))->data.at(0); }
  // Changes the master's presence and expects exactly one work item for it.
  void Plug(bool in) {
    bus.SetPresence(0x18, in);
    ASSERT_EQ(KlRunWorkItems(), 1u);
  }
  HDA_COMBO_JACK_INTERFACE jack{};
  KEVENT event;
  HANDLE handle = nullptr;
  UCHAR slaveTag = 0;
};

// A plug signals the event, stores HpLiJackInserted, keeps both pins absent, and reports nothing
// to the client. Type 2 then clears the event, stores the type, reports on the slave's tag, and
// makes the slave present. An unplug resets the stored values and reports on the slave's tag
// again.
TEST_F(ComboJack, PlugTypeChoiceAndUnplug) {
  client.TakeUnsolicited();
  EXPECT_EQ(codec.Node(0x18).unsol, 0x80 | N(0x18).ownTag);  // the filter's tag below
  Plug(true);
  EXPECT_EQ(KeReadStateEvent(&event), 1);  // a plug waits for the caller's choice
  EXPECT_EQ(Stored("HpLiJackInserted"), 1);
  EXPECT_EQ(Sense(0x18), 0u);
  EXPECT_EQ(Sense(0x19), 0u);
  EXPECT_TRUE(client.TakeUnsolicited().empty());  // the own tag's response is the filter's

  // Type 2 moves presence to the slave pin 0x19, while type 1 moves it to the master, as
  // TypeOneMakesTheMasterPresent shows.
  ASSERT_EQ(jack.SetDeviceType(jack.Context, 2), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  EXPECT_EQ(Type(), 2u);
  EXPECT_EQ(Stored("DeviceType"), 2);
  auto chosen = client.TakeUnsolicited();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(TagOf(chosen[0]), slaveTag);
  EXPECT_FALSE(PresenceOf(chosen[0]));  // the client reads the pin sense for the state
  EXPECT_EQ(Sense(0x19), 1u);
  EXPECT_EQ(Sense(0x18), 0u);

  Plug(false);
  EXPECT_EQ(Type(), 0u);
  EXPECT_EQ(Stored("DeviceType"), 0);
  EXPECT_EQ(Stored("HpLiJackInserted"), 0);
  auto removed = client.TakeUnsolicited();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(TagOf(removed[0]), slaveTag);
  EXPECT_EQ(Sense(0x19), 0u);
}

// A type chosen before the client has enabled 0x18 is held back. It is delivered on the client's
// tag as soon as the enable arrives.
TEST_F(Jack, AChoiceMadeBeforeTheClientEnablesGoesOutWithTheEnable) {
  SetByte(Node(0x18, "SlavePin"), 0x19);
  Start();
  StartClient();
  HDA_COMBO_JACK_INTERFACE jack{};
  ASSERT_EQ(stack.QueryInterface(GUID_HDA_COMBO_JACK_INTERFACE, sizeof(jack), 1, reinterpret_cast<INTERFACE*>(&jack)),
            STATUS_SUCCESS);
  ASSERT_EQ(jack.SetDeviceType(jack.Context, 1), STATUS_SUCCESS);
  EXPECT_TRUE(client.TakeUnsolicited().empty());  // no client tag yet: the report waits
  client.Send({V(0x18, kVerbSetUnsol, 0x80 | client.Tag())}, nullptr);
  auto reports = client.TakeUnsolicited();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(TagOf(reports[0]), client.Tag());
  jack.InterfaceDereference(jack.Context);
}

// Once the own tags are given back, the master's enable keeps the client's tag:
// the codec's reports then go to the client as the codec sends them.
TEST_F(Jack, AComboMasterEnabledAfterTheOwnTagsWereGivenBackReportsToTheClient) {
  SetByte(Node(0x18, "SlavePin"), 0x19);
  Start();
  StartClient();
  client.Stop();  // the last dereference unregisters the own tags
  // Checked by number: after the Stop the bus no longer has the own tag registered.
  ASSERT_FALSE(bus.TagRegistered(N(0x18).ownTag));
  StartClient();
  UCHAR tag = client.RegisterExtraTag();  // not the number the own tag had: the bus may hand that out again
  ASSERT_NE(tag, N(0x18).ownTag);
  ULONG enable = V(0x18, kVerbSetUnsol, 0xC0 | tag);
  auto sent = Sent([&] { client.Send({enable}, nullptr); });
  // The client's enable reaches the codec as sent, not rewritten to an own tag.
  EXPECT_NE(std::find(sent.begin(), sent.end(), enable), sent.end());
  EXPECT_EQ(codec.Node(0x18).unsol, enable & 0xFF);
  bus.SetPresence(0x18, true);
  KlRunWorkItems();
  auto reports = client.TakeUnsolicited();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(TagOf(reports[0]), tag);
}

// Type 1 reports on the master's client tag, makes the master present, and leaves the slave
// absent.
TEST_F(ComboJack, TypeOneMakesTheMasterPresent) {
  Plug(true);
  client.TakeUnsolicited();
  ASSERT_EQ(jack.SetDeviceType(jack.Context, 1), STATUS_SUCCESS);
  auto chosen = client.TakeUnsolicited();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(TagOf(chosen[0]), client.Tag());
  EXPECT_EQ(Sense(0x18), 1u);
  EXPECT_EQ(Sense(0x19), 0u);
}

// An unplug before any choice clears the event, reports nothing, and leaves DeviceType at 0.
TEST_F(ComboJack, UnplugBeforeAChoiceClearsTheEventsAndReportsNothing) {
  Plug(true);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  client.TakeUnsolicited();
  Plug(false);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  EXPECT_TRUE(client.TakeUnsolicited().empty());
  EXPECT_EQ(Stored("DeviceType"), 0);
}

// The event is cleared by hand, so only the second plug can set it again.
TEST_F(ComboJack, ARePlugWhileNoTypeIsChosenSignalsAgain) {
  Plug(true);
  KeClearEvent(&event);
  Plug(true);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

// Node 0x20 is not a combo pin. Its response passes straight through even though it shares the
// slave's tag, and queues no work.
TEST_F(ComboJack, AnOrdinaryNodeSharingTheSlavesTagPassesThrough) {
  client.TakeUnsolicited();
  codec.Node(0x20).unsol = 0x80 | slaveTag;
  bus.SetPresence(0x20, true);
  auto raw = client.TakeUnsolicited();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(TagOf(raw[0]), slaveTag);
  EXPECT_EQ(KlWorkPending(), 0u);
}

// Type 3 is refused; the plug still awaits a choice and the type stays 0.
TEST_F(ComboJack, AnInvalidTypeChangesNothing) {
  Plug(true);
  EXPECT_EQ(jack.SetDeviceType(jack.Context, 3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(Type(), 0u);
}

// At codec address 0 and at another: the work item's own verbs carry the codec's address.
class SpdifFollow : public FltFixture, public ::testing::WithParamInterface<UCHAR> {
 public:
  SpdifFollow() : FltFixture(GetParam()) {}
};

// Bit 0 follows both the client's value and the pin's presence, while bit 4 reaches the codec
// inverted. So 0x01 with the pin present gives 0x11, the pin absent gives 0x10, and 0x03 gives
// 0x12 while absent and 0x13 once present.
TEST_P(SpdifFollow, TheOutputFollowsItsPinWithTheCopyBitInverted) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  SetByte(Node(0x06, "InvertCopyBit"), 1);
  codec.Node(0x1E).present = true;
  Start();
  StartClient();
  client.Send({At(V(0x10, kVerbGetParameter, 0))}, nullptr);  // the first transfer's read-backs
  client.Send({At(V(0x06, kVerbSetDigConv1, 0x01))}, nullptr);  // DigEn: the pin counts as present until read
  EXPECT_EQ(codec.Node(0x06).digConv, 0x11);
  EXPECT_EQ(codec.Node(0x1E).unsol, 0x80 | N(0x1E).ownTag);  // enabled by the first transfer
  bus.SetPresence(0x1E, false);
  EXPECT_EQ(KlRunWorkItems(), 1u);
  EXPECT_EQ(codec.Node(0x06).digConv, 0x10);
  // The client's read returns the value it wrote, not the one the codec holds.
  EXPECT_EQ(client.Read(At(V(0x06, kVerbGetDigConv))), 0x01u);  // the client keeps its own value
  client.Send({At(V(0x06, kVerbSetDigConv1, 0x03))}, nullptr);
  EXPECT_EQ(codec.Node(0x06).digConv, 0x12);
  bus.SetPresence(0x1E, true);
  EXPECT_EQ(KlRunWorkItems(), 1u);
  EXPECT_EQ(codec.Node(0x06).digConv, 0x13);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SpdifFollow, ::testing::Values(0, 5));

// A function reset queues one re-evaluation for each own-tag pin, here 0x1E and 0x18. It also
// takes sdi from the reset's answer.
TEST_F(Jack, AFunctionResetReEvaluatesEveryOwnTagPin) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  SetByte(Node(0x18, "SlavePin"), 0x19);
  Start();
  StartClient();
  KlRunWorkItems();
  client.Send({V(0x01, kVerbFunctionReset)}, nullptr);
  EXPECT_EQ(KlWorkPending(), 2u);
  EXPECT_EQ(Flt()->sdi, 2u);
}

// A transfer completed at dispatch level returns its response but leaves the mutex-bound cancel to
// a work item. Three work items then run.
TEST_F(Jack, CompletionAtDispatchLevelLeavesTheWaitsToWorkItems) {
  SetByte(Node(0x1C, "URHysteresis"), 2);
  SetDword(Node(0x1A, "SlaveURSettings"), 0x1B);
  codec.Node(0x1B).present = true;
  Start();
  StartClient();
  N(0x1C).presence = 1;
  FltQueueReport(Flt(), 0x1C);
  // First transfer: the added pin-sense reads of 0x1B and 0x1C; the client's read of 0x1C.
  ASSERT_EQ(client.SendAsync({V(0x1C, kVerbGetPinSense)}), STATUS_PENDING);
  EXPECT_EQ(bus.CompletePending(), 1u);
  auto r = client.TakeAsyncResponses();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<ULONG>(r[0]) >> 31, 1u);
  EXPECT_EQ(Flt()->reportQueueHead, 0x1C);  // not yet cancelled: that needs the mutex
  EXPECT_EQ(KlRunWorkItems(), 3u);           // two combinations and the cancel
  EXPECT_EQ(Flt()->reportQueueHead, 0);
  EXPECT_EQ(N(0x1B).presence, 1);
  EXPECT_EQ(N(0x1A).presence, 1);
}

}  // namespace

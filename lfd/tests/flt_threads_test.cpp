// Work items in flight while the device stops, and paced reports from two
// work items at once, on real threads and the manual virtual clock.
#include <atomic>
#include <thread>

#include "flt_fixture.h"
#include "test_wait.h"

namespace {

using Threads = FltFixture;

// Set under the stop lock by a release, just before it waits for the holders.
bool Stopping(FLT* flt) {
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->stopLock.lock);
  const bool stopping = flt->stopLock.stopping != 0;
  KeReleaseSpinLock(&flt->stopLock.lock, old);
  return stopping;
}

TEST_F(Threads, ReleaseWaitsForAWorkItemAndRefusesLaterOnes) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);  // enables the pin's own responses
  bus.SetPresence(0x1E, true);
  ASSERT_EQ(KlWorkPending(), 1u);
  std::atomic<bool> released{false};
  std::thread release([&] {
    EXPECT_EQ(stack.ReleaseHardware(), STATUS_SUCCESS);
    released = true;
  });
  // Once the release has begun to stop, only the queued item, which holds
  // the stop lock and runs on this thread alone, can let it return: it must
  // not return before, however long it is given.
  EXPECT_TRUE(WaitUntil([&] { return Stopping(Flt()); }, 30000)) << "the release never began to stop";
  EXPECT_FALSE(WaitUntil([&] { return released.load(); }, 200)) << "the release did not wait for the queued item";
  EXPECT_EQ(KlRunWorkItems(), 1u);
  release.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(codec.Node(0x06).digConv & 1, 0);
  codec.Node(0x1E).unsol = 0x80 | N(0x1E).ownTag;
  bus.SetPresence(0x1E, false);  // the tag is gone with the release: nothing is queued
  EXPECT_EQ(KlWorkPending(), 0u);
  FltQueueWorkItem(Flt(), 0x1E, 0, 0, FltJackWorkItem);
  EXPECT_EQ(KlWorkPending(), 0u);
  client.Stop();
  stack.Remove();
  stopped = true;
}

TEST_F(Threads, TwoChangesWithinTheSettlingTimeAreReportedOnceWithTheLatestState) {
  StartPaced(0x1C, 1);
  KlClockSetManual(true);
  bus.SetPresence(0x1C, true);  // t = 0: reported at once
  ASSERT_TRUE(KlRunOneWorkItem());
  ASSERT_EQ(client.TakeUnsolicited().size(), 1u);
  KlClockAdvanceMs(100);
  bus.SetPresence(0x1C, false);
  std::thread first([] { KlRunOneWorkItem(); });
  KlClockWaitForSleepers(1);
  KlClockAdvanceMs(100);
  bus.SetPresence(0x1C, true);
  std::thread second([] { KlRunOneWorkItem(); });
  KlClockWaitForSleepers(2);
  EXPECT_TRUE(client.TakeUnsolicited().empty());
  KlClockAdvanceMs(301);  // t = 501
  first.join();
  second.join();
  KlClockSetManual(false);
  auto reports = client.TakeUnsolicited();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0] & 1, 1u);  // the state of t = 200
}

TEST_F(Threads, ConcurrentTransfersKeepTheirListsWhole) {
  SetDword(Node(0x03, "VirtualDacSettings"), 0x15140302);
  SetByte(Node(0x0C, "OutAmpAutoMute"), 1);
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  auto run = [&](ULONG node) {
    for (int k = 0; k < 200; ++k) {
      std::vector<ULONGLONG> r;
      ULONG stream = (k % 3) << 4;
      EXPECT_EQ(client.Send({V(node, kVerbSetConvStream, stream), V4(0x0C, kVerb4SetAmp, 0xA000)}, &r),
                STATUS_SUCCESS);
      EXPECT_EQ(r.size(), 2u);
    }
  };
  std::thread a(run, 2), b(run, 3);
  a.join();
  b.join();
}

TEST_F(Threads, AResponseRacingTheClientsRegistrationSeesItsContext) {
  Start();
  StartClient();
  UCHAR next = static_cast<UCHAR>(client.Tag() + 1);  // the bus hands out the lowest free tag
  HDAUDIO_CODEC_RESPONSE response{static_cast<ULONGLONG>(next) << 26};
  std::thread unsolicited([&] {
    while (client.TakeUnsolicited().empty()) {  // until the registration's callback, with its context, answers
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      FltClientTagCallback(response, Flt());
      KeLowerIrql(old);
    }
  });
  EXPECT_EQ(client.RegisterExtraTag(), next);
  unsolicited.join();
}

}  // namespace

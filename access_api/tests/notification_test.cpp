// Clients' callbacks on Vista and later: which events a stored change
// raises, in which order, for how many clients, and what unregistering
// promises while a report is being delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "access_test_support.h"
#include "service_fixture.h"
#include "vxzl_access.h"

namespace {

using E = LoggedEvent;
constexpr int kFilter = VXNotifyEvent_FilterChanged;
// The time allowed after the expected count arrives, for any extra event to show up in the
// comparison.
constexpr DWORD kQuietMs = 400;

// Each test starts from baseline records that the library is seen to hold, so settings from
// earlier tests raise no events here.
class Notification : public CVXLibraryWithService {
 protected:
  void SetUp() override {
    CVXLibraryWithService::SetUp();
    if (HasFatalFailure()) return;
    CaptureSettingsRecord capture = BaselineCaptureRecord();
    RenderSettingsRecord render = BaselineRenderRecord();
    ASSERT_TRUE(ArrangeRecords(&capture, &render));
  }

  CVXEventLog m_log;
};

// Blocks inside its first Stillvox report until released.
struct Blocker {
  // Manual-reset events, so a signal stays visible to a later wait.
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> left{false};
  ~Blocker() {
    CloseHandle(entered);
    CloseHandle(release);
  }
  // Only the first Stillvox report blocks, for at most 10 s. `left` is set once it is released,
  // and later reports then return at once.
  static void VX_CALL OnEvent(int event, int, void* user) {
    auto* self = static_cast<Blocker*>(user);
    if (event != VXNotifyEvent_StillvoxChanged || self->left) return;
    SetEvent(self->entered);
    WaitForSingleObject(self->release, 10000);
    self->left = true;
  }
};

// `result` starts at 1 as a marker that unregistering has not run yet. Only the first call
// unregisters, but every call is counted.
struct SelfRemover {
  std::atomic<int> calls{0};
  std::atomic<int> result{1};
  static void VX_CALL OnEvent(int, int, void* user) {
    auto* self = static_cast<SelfRemover*>(user);
    if (self->calls++ == 0) self->result = VXUnregisterNotificationCallback(OnEvent);
  }
};

}  // namespace

TEST_F(Notification, TwoClientsHearEachReportInSlotOrderWithTheFilterFirst) {
  ASSERT_EQ(VXRegisterNotificationCallback(CVXEventLog::Client(0), &m_log), 0);
  ASSERT_EQ(VXRegisterNotificationCallback(CVXEventLog::Client(1), &m_log), 0);
  const struct {
    const char* name;
    int(VX_CALL* write)(int);
    int on;
    // Only client 0's events are listed; the loop below builds client 1's copies.
    std::vector<E> events;  // client 0's, then the same for client 1 in each report
  } steps[] = {
      {"stillvox on: the first filter value", VXSetStillvox, 1, {{0, kFilter, 1}, {0, VXNotifyEvent_StillvoxChanged, 1}}},
      {"arrix3 on: the filter changes", VXSetArrix3, 1, {{0, kFilter, 2}, {0, VXNotifyEvent_Arrix3Changed, 1}}},
      {"arrix2 on clears arrix3: one filter change for two reports", VXSetArrix2, 1,
       {{0, kFilter, 1}, {0, VXNotifyEvent_Arrix2Changed, 1}, {0, VXNotifyEvent_Arrix3Changed, 0}}},
      {"arrix3 back on", VXSetArrix3, 1,
       {{0, kFilter, 2}, {0, VXNotifyEvent_Arrix2Changed, 0}, {0, VXNotifyEvent_Arrix3Changed, 1}}},
      {"wavecalm on: the filter stays", VXSetWavecalm, 1, {{0, VXNotifyEvent_WavecalmChanged, 1}}},
      {"beam direction", VXSetBeamDirection, -30, {{0, VXNotifyEvent_BeamDirectionChanged, -30}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    m_log.Clear();
    ASSERT_EQ(step.write(step.on), 0);
    // A report goes to slot 0 and then slot 1 before the next report begins.
    std::vector<E> expected;
    size_t i = 0;
    // A filter event is grouped with the event after it as one report, and each group is repeated
    // for clients 0 then 1. For {filter 1, arrix2 1, arrix3 0}, the groups are [filter, arrix2]
    // and [arrix3], giving c0 filter, c0 arrix2, c1 filter, c1 arrix2, c0 arrix3, c1 arrix3.
    while (i < step.events.size()) {
      size_t end = step.events[i].event == kFilter ? i + 2 : i + 1;
      // Clamps a filter event that comes last in a step to a group of one.
      if (end > step.events.size()) end = step.events.size();
      for (int client = 0; client < 2; ++client) {
        for (size_t k = i; k < end; ++k) expected.push_back({client, step.events[k].event, step.events[k].value});
      }
      i = end;
    }
    // Only capture-side events are compared here; render-side gains reports are left out by the
    // side filter.
    EXPECT_TRUE(m_log.WaitFor(expected.size(), false));
    Sleep(kQuietMs);
    EXPECT_EQ(m_log.Events(false), expected);
  }
  EXPECT_EQ(VXUnregisterNotificationCallback(CVXEventLog::Client(0)), 0);
  EXPECT_EQ(VXUnregisterNotificationCallback(CVXEventLog::Client(1)), 0);
}

TEST_F(Notification, EqualizerOnGivesEnabledThenValuesTwice) {
  ASSERT_EQ(VXRegisterNotificationCallback(CVXEventLog::Client(0), &m_log), 0);
  ASSERT_EQ(VXRegisterNotificationCallback(CVXEventLog::Client(1), &m_log), 0);
  ASSERT_EQ(VXSetEQEnabled(1), 0);
  // Each client gets the enabled change and a gains report as one report, then a second gains
  // report follows for both.
  const std::vector<E> expected = {{0, VXNotifyEvent_EQEnabledChanged, 1}, {0, VXNotifyEvent_EQValuesChanged, 0},
                                   {1, VXNotifyEvent_EQEnabledChanged, 1}, {1, VXNotifyEvent_EQValuesChanged, 0},
                                   {0, VXNotifyEvent_EQValuesChanged, 0},  {1, VXNotifyEvent_EQValuesChanged, 0}};
  EXPECT_TRUE(m_log.WaitFor(expected.size(), true));
  Sleep(kQuietMs);
  EXPECT_EQ(m_log.Events(true), expected);

  // A capture write reaches the clients as one report of new gains each.
  m_log.Clear();
  ASSERT_EQ(VXSetWavecalm(1), 0);
  EXPECT_TRUE(m_log.WaitFor(2, true));
  Sleep(kQuietMs);
  EXPECT_EQ(m_log.Events(true),
            (std::vector<E>{{0, VXNotifyEvent_EQValuesChanged, 0}, {1, VXNotifyEvent_EQValuesChanged, 0}}));
  // Return values are not checked here, unlike the first test.
  VXUnregisterNotificationCallback(CVXEventLog::Client(0));
  VXUnregisterNotificationCallback(CVXEventLog::Client(1));
}

namespace {

// Global because a slot's user pointer carries its number, not a pointer to state. The mutex
// guards against callbacks arriving off the test thread.
struct SlotLog {
  std::mutex mutex;
  std::vector<int> users;
};
SlotLog g_slots;

void VX_CALL OnSlot(int event, int, void* user) {
  if (event != VXNotifyEvent_StillvoxChanged) return;
  std::lock_guard<std::mutex> lock(g_slots.mutex);
  g_slots.users.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
}

// WaitUntil's result is ignored; a shortfall shows in the caller's comparison. With `count` 0, the
// wait ends at once, and only the quiet time catches a stray call.
std::vector<int> SlotUsersAfter(int(VX_CALL* write)(int), int on, size_t count) {
  {
    std::lock_guard<std::mutex> lock(g_slots.mutex);
    g_slots.users.clear();
  }
  EXPECT_EQ(write(on), 0);
  WaitUntil([&] {
    std::lock_guard<std::mutex> lock(g_slots.mutex);
    return g_slots.users.size() >= count;
  });
  Sleep(kQuietMs);
  std::lock_guard<std::mutex> lock(g_slots.mutex);
  return g_slots.users;
}

void* User(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

}  // namespace

// Each slot's user value is its number, so the order of values received gives the order of slots
// called.
TEST_F(Notification, TwentySlotsInOrderTheTwentyFirstRefused) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(VXRegisterNotificationCallback(OnSlot, User(i)), 0) << i;
  // A null callback is refused as well, even though a full table has already refused the call
  // before it.
  EXPECT_EQ(VXRegisterNotificationCallback(OnSlot, User(20)), VX_FAILURE);
  EXPECT_EQ(VXRegisterNotificationCallback(nullptr, User(21)), VX_FAILURE);

  std::vector<int> all(20);
  for (int i = 0; i < 20; ++i) all[i] = i;
  EXPECT_EQ(SlotUsersAfter(VXSetStillvox, 1, 20), all);

  // The first slot of the function is freed, and the next registration takes it.
  EXPECT_EQ(VXUnregisterNotificationCallback(OnSlot), 0);
  EXPECT_EQ(VXRegisterNotificationCallback(OnSlot, User(99)), 0);
  // Slot 0 is reused by the new registration, and calls still go in slot order, so 99 comes first.
  all[0] = 99;
  EXPECT_EQ(SlotUsersAfter(VXSetStillvox, 0, 20), all);

  // One unregister per slot registered, each removing one slot; the 21st finds none.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(VXUnregisterNotificationCallback(OnSlot), 0) << i;
  EXPECT_EQ(VXUnregisterNotificationCallback(OnSlot), VX_FAILURE);
  EXPECT_EQ(VXUnregisterNotificationCallback(nullptr), VX_FAILURE);
  EXPECT_TRUE(SlotUsersAfter(VXSetStillvox, 1, 0).empty());
}

TEST_F(Notification, UnregisterWaitsForTheCallInProgress) {
  Blocker blocker;
  ASSERT_EQ(VXRegisterNotificationCallback(Blocker::OnEvent, &blocker), 0);
  ASSERT_EQ(VXSetStillvox(1), 0);
  ASSERT_EQ(WaitForSingleObject(blocker.entered, 5000), WAIT_OBJECT_0);

  std::atomic<bool> returned{false};
  std::atomic<bool> leftBeforeReturn{false};
  std::atomic<int> result{1};
  // Unregistering runs on another thread, because this thread must stay free to release the
  // blocked callback.
  std::thread client([&] {
    result = VXUnregisterNotificationCallback(Blocker::OnEvent);
    leftBeforeReturn = blocker.left.load();
    returned = true;
  });
  // After the quiet time, unregistering must still be waiting for the blocked call.
  Sleep(kQuietMs);
  EXPECT_FALSE(returned) << "unregistering returned while its callback still ran";
  SetEvent(blocker.release);
  client.join();
  EXPECT_EQ(result, 0);
  // The callback finished before unregistering returned.
  EXPECT_TRUE(leftBeforeReturn);
}

namespace {

// Waits, inside its first Stillvox report, for the client that unregisters
// it: a wait that only ends once the unregistration has returned.
struct WaiterOnClient {
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE clientDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> waiting{false};
  std::atomic<bool> sawClient{false};
  std::atomic<int> calls{0};
  ~WaiterOnClient() {
    CloseHandle(entered);
    CloseHandle(clientDone);
  }
  static void VX_CALL OnEvent(int event, int, void* user) {
    auto* self = static_cast<WaiterOnClient*>(user);
    ++self->calls;
    // The exchange lets only the first Stillvox report wait; later reports are just counted.
    if (event != VXNotifyEvent_StillvoxChanged || self->waiting.exchange(true)) return;
    SetEvent(self->entered);
    // Long enough that an unbounded unregistration loses it.
    self->sawClient = WaitForSingleObject(self->clientDone, 20000) == WAIT_OBJECT_0;
  }
};

}  // namespace

// A callback that waits for the unregistering thread would deadlock with an
// unregistration that waits without a limit: it gives up instead, reports
// the failure, and the slot is still never called again.
TEST_F(Notification, UnregisterGivesUpOnACallbackThatWaitsForIt) {
  WaiterOnClient waiter;
  ASSERT_EQ(VXRegisterNotificationCallback(WaiterOnClient::OnEvent, &waiter), 0);
  ASSERT_EQ(VXSetStillvox(1), 0);
  ASSERT_EQ(WaitForSingleObject(waiter.entered, 5000), WAIT_OBJECT_0);
  // The callback waits for this thread, so unregistering must give up rather than wait out its 20
  // s.
  EXPECT_EQ(VXUnregisterNotificationCallback(WaiterOnClient::OnEvent), VX_FAILURE);
  SetEvent(waiter.clientDone);
  EXPECT_TRUE(WaitUntil([&] { return waiter.sawClient.load(); }, 20000)) << "the callback never saw the client";
  const int calls = waiter.calls;
  ASSERT_EQ(VXSetStillvox(0), 0);
  Sleep(kQuietMs);
  EXPECT_EQ(waiter.calls, calls) << "called after it was unregistered";
  // A second unregister fails, showing the slot was freed despite the earlier failure.
  EXPECT_EQ(VXUnregisterNotificationCallback(WaiterOnClient::OnEvent), VX_FAILURE) << "the slot was kept";
}

TEST_F(Notification, CallbackMayUnregisterItself) {
  SelfRemover remover;
  ASSERT_EQ(VXRegisterNotificationCallback(SelfRemover::OnEvent, &remover), 0);
  ASSERT_EQ(VXSetStillvox(1), 0);
  // Waits until the callback has replaced the marker value 1 with unregistering's result.
  EXPECT_TRUE(WaitUntil([&] { return remover.result != 1; }));
  EXPECT_EQ(remover.result, 0);
  const int calls = remover.calls;
  ASSERT_EQ(VXSetStillvox(0), 0);
  Sleep(kQuietMs);
  EXPECT_EQ(remover.calls, calls) << "called after it unregistered";
}

TEST_F(Notification, SameCallbackTwiceIsCalledPerSlot) {
  ASSERT_EQ(VXRegisterNotificationCallback(OnSlot, User(1)), 0);
  ASSERT_EQ(VXRegisterNotificationCallback(OnSlot, User(2)), 0);
  EXPECT_EQ(SlotUsersAfter(VXSetStillvox, 1, 2), (std::vector<int>{1, 2}));
  // Frees the first slot holding OnSlot (user 1), so only user 2 hears the next report.
  EXPECT_EQ(VXUnregisterNotificationCallback(OnSlot), 0);
  EXPECT_EQ(SlotUsersAfter(VXSetStillvox, 0, 1), (std::vector<int>{2}));
  EXPECT_EQ(VXUnregisterNotificationCallback(OnSlot), 0);
}

// Fields that no event covers raise none, on either side.
TEST_F(Notification, UnreportedFieldsRaiseNoSwitchEvent) {
  ASSERT_EQ(VXRegisterNotificationCallback(CVXEventLog::Client(0), &m_log), 0);
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  // These values are changed only to check that they raise no switch events.
  capture.micGain = 77;
  capture.features = 0x1F;
  RenderSettingsRecord render = BaselineRenderRecord();
  render.surroundFlags = 0xC000;
  // Cleared after registering, so only events raised by this arrangement are compared.
  m_log.Clear();
  ASSERT_TRUE(ArrangeRecords(&capture, &render));
  EXPECT_TRUE(m_log.WaitFor(1, false));
  Sleep(kQuietMs);
  // Only the marker the arrangement writes, and gains reports.
  EXPECT_EQ(m_log.Events(false),
            (std::vector<E>{{0, VXNotifyEvent_APODisabledChanged, static_cast<int>(capture.sysFxDisabled)}}));
  for (const E& e : m_log.Events(true)) EXPECT_EQ(e.event, VXNotifyEvent_EQValuesChanged) << e;
  // The arrangement changes gain 9, so at least one gains report must arrive on the render side.
  EXPECT_FALSE(m_log.Events(true).empty());
  VXUnregisterNotificationCallback(CVXEventLog::Client(0));
}

/*
 * Tests the registry change watch on a real key in the local machine hive. A CountingWatch
 * subclass counts its OnChange reports, and each test writes DWORD values under the watched key or
 * its Sub subkey, then polls the counters. A watch may not be armed right after StartNotify, so
 * most tests first call WaitUntilArmed before the change they check.
 */
#include "reg_notify.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr wchar_t kWatched[] = L"Software\\Zintor\\ZAP";

void SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
  // Checks every 10 ms, so a budget of 5000 gives about 500 checks; the call after the loop gives
  // the predicate one last chance when time is up.
  for (int waited = 0; waited < ms; waited += 10) {
    if (pred()) return true;
    Sleep(10);
  }
  return pred();
}

class CountingWatch : public CRegNotify {
 public:
  BOOL OnChange(HKEY key) override {
    EXPECT_NE(key, nullptr);
    ++calls;
    // holdMs keeps a report running so that a test can stop the watch while OnChange is still
    // inside it; returned rises only after the sleep ends.
    if (holdMs) Sleep(holdMs);
    ++returned;
    return keepWatching;
  }

  // Writes a probe value until the watch reports it, then waits until no
  // report is pending: from then on every change is seen.
  void WaitUntilArmed() {
    DWORD probe = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          SetDword(kWatched, L"Probe", ++probe);
          // Each outer try writes a new probe value, so every write is a change, then waits up to
          // 50 ms for a report before trying again, for at most 5000 ms.
          return WaitFor([&] { return calls > 0; }, 50);
        },
        5000));
    int seen = -1;
    // Waits until calls stays unchanged across 200 ms, so late reports of earlier probes are not
    // counted against the test.
    while (seen != calls) {
      seen = calls;
      Sleep(200);
    }
    calls = 0;
    returned = 0;
  }

  std::atomic<int> calls{0};
  std::atomic<int> returned{0};
  DWORD holdMs = 0;
  BOOL keepWatching = TRUE;
};

class RegNotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a fresh watched key that holds only the Sub subkey, which the first
    // test writes into.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWatched);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zintor\\ZAP\\Sub", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWatched); }
};

TEST_F(RegNotifyTest, OneChangeIsSeenOnceAndSoIsOneInASubkey) {
  CountingWatch watch;
  ASSERT_TRUE(watch.StartNotify(kWatched));
  watch.WaitUntilArmed();
  for (const wchar_t* path : {kWatched, L"Software\\Zintor\\ZAP\\Sub"}) {
    SetDword(path, L"FFM", 2);
    EXPECT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
    // The pause gives a second report time to arrive if one change were reported twice.
    Sleep(300);
    EXPECT_EQ(watch.calls, 1) << "one change, one report: the event does not stay set";
    watch.calls = 0;
  }
  watch.StopNotify();
  SetDword(kWatched, L"FFM", 1);
  Sleep(300);
  EXPECT_EQ(watch.calls, 0) << "a stopped watch reports nothing";
}

TEST_F(RegNotifyTest, StopWaitsForAReportInProgressToReturn) {
  CountingWatch watch;
  ASSERT_TRUE(watch.StartNotify(kWatched));
  watch.WaitUntilArmed();
  watch.holdMs = 700;
  SetDword(kWatched, L"FFM", 1);
  ASSERT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
  watch.StopNotify();
  // returned at 1 shows that StopNotify did not return until OnChange, still sleeping 700 ms, had
  // finished.
  EXPECT_EQ(watch.returned, 1) << "the watch's objects outlive its last report";
}

TEST_F(RegNotifyTest, FalseFromOnChangeEndsTheWatch) {
  CountingWatch watch;
  watch.keepWatching = FALSE;
  ASSERT_TRUE(watch.StartNotify(kWatched));
  SetDword(kWatched, L"FFM", 1);  // may be missed while the watch starts
  DWORD probe = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        SetDword(kWatched, L"Probe", ++probe);
        return WaitFor([&] { return watch.calls > 0; }, 50);
      },
      5000));
  // The first report returned FALSE and ended the watch, so this change must bring no second call.
  SetDword(kWatched, L"FFM", 2);
  Sleep(300);
  EXPECT_EQ(watch.calls, 1);
  watch.StopNotify();
}

TEST_F(RegNotifyTest, StopWithoutStartAndTwiceIsHarmlessAndTheWatchCanStartAgain) {
  CountingWatch idle;
  idle.StopNotify();
  CountingWatch watch;
  // Starting on a key that is absent is expected to succeed; the watch is then stopped twice and
  // reused on the real key.
  ASSERT_TRUE(watch.StartNotify(L"Software\\Zintor\\ZAP\\Missing"));
  watch.StopNotify();
  watch.StopNotify();
  EXPECT_EQ(watch.calls, 0);
  ASSERT_TRUE(watch.StartNotify(kWatched));
  watch.WaitUntilArmed();
  SetDword(kWatched, L"FFM", 2);
  EXPECT_TRUE(WaitFor([&] { return watch.calls == 1; }, 5000));
  watch.StopNotify();
}

}  // namespace

// The two settings objects in one process: loading, setters, the notify
// thread's reports and teardown, against Wine's registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "capture_settings.h"
#include "render_settings.h"
#include "settings_key.h"
#include "settings_test_support.h"

namespace {

// Fixture: each test starts with no settings key, no test endpoints and both logging switches
// unset, and leaves no key behind.
class SettingsObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteSettingsKey();
    RemoveTestEndpoints();
    SetBothLoggingSwitches(-1);
  }
  void TearDown() override { DeleteSettingsKey(); }
};

using Changes = std::vector<SettingsChange>;

// Quiet time after which a report that has not come is taken as not sent.
constexpr DWORD kQuietMs = 400;

// A new notify thread arms its watch on its own time and misses a change
// made before. No capture report covers a spare word: the stored record's is
// varied until the watcher has loaded it.
void WaitUntilArmed(const CVXCaptureSettings& watch) {
  // Rises across calls, so each probe value differs from any spare28 written by an earlier call in
  // this process.
  static uint32_t nonce = 0;
  CaptureSettingsRecord probe = CaptureRecord(0);
  // Starts from the stored record, so the probe changes only spare28; if nothing is stored the
  // probe stays CaptureRecord(0).
  StoredCapture(&probe);
  // Writes a new nonce each retry until the watcher's own m_record shows it, proving the watch is
  // armed and reloading.
  EXPECT_TRUE(RetryUntilSeen(
      [&] {
        probe.spare28 = ++nonce;
        StoreCapture(probe);
      },
      [&] { return watch.m_record.spare28 == nonce; }))
      << "the capture watch never armed";
}

// A render watcher reports every reload, so its probe is reported too: that
// report is let pass, and with it a second one a late reload may bring.
void WaitUntilArmed(const CVXRenderSettings& watch, CVXChangeRecorder& reports) {
  static uint32_t nonce = 0;
  RenderSettingsRecord probe = RenderRecord(0);
  StoredRender(&probe);
  EXPECT_TRUE(RetryUntilSeen(
      [&] {
        probe.spare64[0] = ++nonce;
        StoreRender(probe);
      },
      [&] { return watch.m_record.spare64[0] == nonce; }))
      << "the render watch never armed";
  // Lets the probe's report, and any second one a late reload brings, land before Clear empties
  // the recorder.
  Sleep(kQuietMs);
  reports.Clear();
}

// Compares raw bytes, so spare words and every field must match, not just the named switches.
bool SameCapture(const CaptureSettingsRecord& a, const CaptureSettingsRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// A capture record loads only at exactly 68 bytes, with the capture magic and without feature bit
// 0x20.
TEST_F(SettingsObjects, LoadAcceptsOnlyWholeRecordsOfTheSettingsKey) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t magic;
    uint32_t features;
    bool accepted;
  };
  const Case cases[] = {
      {"68 bytes", 68, VX_FILTERS_MAGIC, 0x11F, true},
      {"67 bytes", 67, VX_FILTERS_MAGIC, 0x11F, false},
      {"69 bytes", 69, VX_FILTERS_MAGIC, 0x11F, false},
      {"wrong magic", 68, VX_RENINFO_MAGIC, 0x1, false},
      {"mic gain bit", 68, VX_FILTERS_MAGIC, 0x21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 80 bytes so the 69-byte case stores one zero byte past the record.
    uint8_t bytes[80] = {};
    CaptureSettingsRecord rec = CaptureRecord(c.features);
    rec.magic = c.magic;
    rec.stillvox = 1;
    std::memcpy(bytes, &rec, sizeof rec);
    StoreSettingsBytes(kCaptureValueName, bytes, static_cast<DWORD>(c.size));
    CVXCaptureSettings settings(false, TRUE);
    // The stored stillvox of 1 shows only when the record was accepted; a refused load leaves
    // m_record zeroed.
    EXPECT_EQ(settings.m_record.stillvox, c.accepted ? 1u : 0u);
    // No endpoint offers defaults: a refused record stays as it was stored.
    EXPECT_EQ(StoredSettingsBytes(kCaptureValueName).size(), c.size);
  }
  // A render record with every low feature bit set loads as stored.
  RenderSettingsRecord ren = RenderRecord(0xFF);
  StoreRender(ren);
  CVXRenderSettings render(false, TRUE);
  EXPECT_EQ(render.m_record.features, 0xFFu);
}

TEST_F(SettingsObjects, SettingsKeyIsReadInThe64BitViewLoggingIsNot) {
  // Both views exist in the WOW64 prefix; the x86 build must still read the 64-bit one.
  CaptureSettingsRecord in64 = CaptureRecord(0x1), in32 = CaptureRecord(0x2);
  // Different features per view, so the loaded value shows which view was read.
  StoreCapture(in64, KEY_WOW64_64KEY);
  StoreCapture(in32, KEY_WOW64_32KEY);
  RenderSettingsRecord r64 = RenderRecord(0x1), r32 = RenderRecord(0x2);
  StoreRender(r64, KEY_WOW64_64KEY);
  StoreRender(r32, KEY_WOW64_32KEY);
  CVXCaptureSettings capture(false, TRUE);
  CVXRenderSettings render(false, TRUE);
  EXPECT_EQ(capture.m_record.features, 0x1u);
  EXPECT_EQ(render.m_record.features, 0x1u);
  // A direct write lands in the 64-bit view only.
  ASSERT_EQ(capture.SetFeatures(0x8), 1);
  CaptureSettingsRecord stored;
  ASSERT_TRUE(StoredCapture(&stored));
  EXPECT_EQ(stored.features, 0x8u);
}

// Features decide which setters are offered; `expect` edits a copy of the loaded record into what
// the key must hold afterwards.
TEST_F(SettingsObjects, CaptureSetters) {
  struct Case {
    const char* name;
    uint32_t features, arrix2, arrix3;
    std::function<int(CVXCaptureSettings&)> set;
    int result;
    std::function<void(CaptureSettingsRecord&)> expect;  // on the loaded record; null: nothing written
  };
  const Case cases[] = {
      {"stillvox not offered", 0x1E, 0, 0, [](auto& s) { return s.SetStillvox(1); }, 0, nullptr},
      {"stillvox keeps the value as given", 0x1, 0, 0, [](auto& s) { return s.SetStillvox(5); }, 1,
       [](auto& r) { r.stillvox = 5; }},
      {"arrix2 on clears arrix3", 0x6, 0, 1, [](auto& s) { return s.SetArrix2(1); }, 1,
       [](auto& r) { r.arrix2 = 1, r.arrix3 = 0; }},
      {"arrix2 off leaves arrix3", 0x6, 1, 1, [](auto& s) { return s.SetArrix2(0); }, 1,
       [](auto& r) { r.arrix2 = 0; }},
      {"arrix3 on clears arrix2", 0x6, 1, 0, [](auto& s) { return s.SetArrix3(1); }, 1,
       [](auto& r) { r.arrix3 = 1, r.arrix2 = 0; }},
      {"arrix3 not offered", 0x2, 1, 0, [](auto& s) { return s.SetArrix3(1); }, 0, nullptr},
      {"wavecalm", 0x8, 0, 0, [](auto& s) { return s.SetWavecalm(1); }, 1, [](auto& r) { r.wavecalm = 1; }},
      {"wavecalm not offered", 0x7, 0, 0, [](auto& s) { return s.SetWavecalm(1); }, 0, nullptr},
      {"system effects need no feature", 0x0, 0, 0, [](auto& s) { return s.SetSysFxDisabled(1); }, 1,
       [](auto& r) { r.sysFxDisabled = 1; }},
      {"features as given", 0x1, 0, 0, [](auto& s) { return s.SetFeatures(0x11F); }, 1,
       [](auto& r) { r.features = 0x11F; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteSettingsKey();
    // Spare words are made non-zero so a setter that wrote a fresh record, instead of the loaded
    // one with one field changed, fails the compare.
    CaptureSettingsRecord loaded = CaptureRecord(c.features);
    loaded.arrix2 = c.arrix2;
    loaded.arrix3 = c.arrix3;
    loaded.spare28 = 28;
    loaded.spare48[4] = 48;
    // A features value of 0 stores nothing, so the object starts from a zeroed record and a setter
    // writes that zeroed record with one field set.
    if (c.features) StoreCapture(loaded);
    CVXCaptureSettings settings(false, TRUE);
    EXPECT_EQ(c.set(settings), c.result);
    // Setters write the key only; the object's own m_record keeps what it loaded.
    EXPECT_TRUE(SameCapture(settings.m_record, c.features ? loaded : CaptureSettingsRecord{}));  // own copy untouched
    CaptureSettingsRecord stored{};
    bool written = StoredCapture(&stored);
    if (!c.expect) {
      // A refused setter leaves the key either absent or byte-for-byte as loaded.
      EXPECT_TRUE(!written || SameCapture(stored, loaded));
      continue;
    }
    CaptureSettingsRecord expected = c.features ? loaded : CaptureSettingsRecord{};
    // Every written record carries the magic, even one that started zeroed.
    expected.magic = VX_FILTERS_MAGIC;
    c.expect(expected);
    ASSERT_TRUE(written);
    EXPECT_TRUE(SameCapture(stored, expected));
  }
}

TEST_F(SettingsObjects, RenderSetters) {
  // Values such as 40 and -40 are stored unchanged by SetEQValues.
  const float gains[10] = {-12, -6, 0, 1.5f, 12, 40, -40, 0.5f, 3, 6};
  struct Case {
    const char* name;
    uint32_t features;
    std::function<int(CVXRenderSettings&)> set;
    int result;
    std::function<void(RenderSettingsRecord&)> expect;
  };
  const Case cases[] = {
      {"eq not offered", 0x1, [](auto& s) { return s.SetEQEnabled(1); }, 0, nullptr},
      {"eq on", 0x2, [](auto& s) { return s.SetEQEnabled(1); }, 1, [](auto& r) { r.eqEnabled = 1; }},
      {"stillvox not offered", 0x2, [](auto& s) { return s.SetStillvox(1); }, 0, nullptr},
      {"stillvox", 0x1, [](auto& s) { return s.SetStillvox(1); }, 1, [](auto& r) { r.stillvox = 1; }},
      {"gains without any feature or range test", 0x0, [&](auto& s) { return s.SetEQValues(gains); }, 1,
       [&](auto& r) { std::memcpy(r.eqGains, gains, sizeof gains); }},
      {"features", 0x3, [](auto& s) { return s.SetFeatures(0x2); }, 1, [](auto& r) { r.features = 0x2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteSettingsKey();
    RenderSettingsRecord loaded = RenderRecord(c.features);
    // Non-zero spare and surround fields catch a setter that does not start from the loaded
    // record.
    loaded.spare56 = 56;
    loaded.surroundFlags = 0x8000;
    if (c.features) StoreRender(loaded);
    CVXRenderSettings settings(false, TRUE);
    EXPECT_EQ(c.set(settings), c.result);
    RenderSettingsRecord stored{};
    bool written = StoredRender(&stored);
    if (!c.expect) {
      EXPECT_TRUE(!written || std::memcmp(&stored, &loaded, sizeof loaded) == 0);
      continue;
    }
    RenderSettingsRecord expected = c.features ? loaded : RenderSettingsRecord{};
    expected.magic = VX_RENINFO_MAGIC;
    c.expect(expected);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::memcmp(&stored, &expected, sizeof expected), 0);
  }
  float out[10];
  // A fresh reader loads the last record stored by the loop; GetEQValues returns 1 and copies its
  // eqGains.
  CVXRenderSettings reader(false, TRUE);
  EXPECT_EQ(reader.GetEQValues(out), 1);
  EXPECT_EQ(std::memcmp(out, reader.m_record.eqGains, sizeof out), 0);
}

// Each step writes through fresh writer objects and checks the lists of {code, value} reports two
// long-lived watchers produce.
TEST_F(SettingsObjects, ReportsFromAWriterInTheSameProcess) {
  struct Step {
    const char* name;
    std::function<int(CVXCaptureSettings&, CVXRenderSettings&)> write;
    Changes capture, render;
  };
  // Every step, even a capture-only one, expects at least one render report; the loop waits for it
  // as the sign that the watchers have reloaded.
  const Step steps[] = {
      {"arrix3 while arrix2 is on", [](auto& c, auto&) { return c.SetArrix3(1); }, {{1, 0}, {2, 1}}, {{1, 0}}},
      {"arrix2 while arrix3 is on", [](auto& c, auto&) { return c.SetArrix2(1); }, {{1, 1}, {2, 0}}, {{1, 0}}},
      {"capture features only", [](auto& c, auto&) { return c.SetFeatures(0x7); }, {}, {{1, 0}}},
      {"stillvox and beam", [](auto& c, auto&) {
         CaptureSettingsRecord r = c.m_record;
         r.stillvox = 1, r.beamDirection = -72, r.spare32 = 3, r.micGain = 50, r.sysFxDisabled = 1;
         return c.WriteRecord(&r);
       }, {{0, 1}, {4, -72}, {6, 3}, {7, 50}, {9, 1}}, {{1, 0}}},
      // Wine reports no rewrite of equal bytes, so the render reload without a
      // reported change comes from its unreported features word.
      {"render features only", [](auto&, auto& r) { return r.SetFeatures(0x7); }, {}, {{1, 0}}},
      {"equalizer on", [](auto&, auto& r) { return r.SetEQEnabled(1); }, {}, {{0, 1}, {1, 0}}},
      {"render fields", [](auto&, auto& r) {
         RenderSettingsRecord rec = r.m_record;
         rec.stillvox = 1, rec.spare56 = 9, rec.surroundFlags = 0xC000, rec.features = 0;
         return r.WriteRecord(&rec);
       }, {}, {{1, 0}, {2, 1}, {3, 9}, {4, 0xC000}}},
  };
  // arrix2 starts on so the first two steps swap arrix2 and arrix3.
  CaptureSettingsRecord c0 = CaptureRecord(0x1F);
  c0.arrix2 = 1;
  StoreCapture(c0);
  StoreRender(RenderRecord(0x3));
  CVXChangeRecorder captureReports, renderReports;
  CVXCaptureSettings captureWatch(false, FALSE);
  CVXRenderSettings renderWatch(false, FALSE);
  captureWatch.RegisterCallback(CVXChangeRecorder::Record, &captureReports);
  renderWatch.RegisterCallback(CVXChangeRecorder::Record, &renderReports);
  WaitUntilArmed(captureWatch);
  WaitUntilArmed(renderWatch, renderReports);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    captureReports.Clear();
    renderReports.Clear();
    CVXCaptureSettings captureWriter(false, TRUE);
    CVXRenderSettings renderWriter(false, TRUE);
    // A failed write would leave nothing to wait for.
    ASSERT_EQ(s.write(captureWriter, renderWriter), 1);
    ASSERT_TRUE(renderReports.WaitFor(1));
    // The capture wait runs only when reports are expected; the quiet sleep then catches any
    // report beyond them.
    if (!s.capture.empty()) captureReports.WaitFor(s.capture.size());
    Sleep(kQuietMs);
    EXPECT_EQ(captureReports.Changes(), s.capture);
    EXPECT_EQ(renderReports.Changes(), s.render);
  }
  // The owners' copies follow the key.
  CaptureSettingsRecord stored;
  ASSERT_TRUE(StoredCapture(&stored));
  // After all steps the watcher's copy equals the key byte for byte.
  EXPECT_TRUE(SameCapture(captureWatch.m_record, stored));
}

TEST_F(SettingsObjects, ClientWriteReachesEveryWatcherThroughTheStore) {
  StoreCapture(CaptureRecord(0x1F));
  StoreRender(RenderRecord(0x3));
  // The watchers' reports can only come from the key, so this server, built with true, is expected
  // to store what the client sends.
  CVXTestPipeServer service(true);
  CVXChangeRecorder captureReports, renderReports;
  CVXCaptureSettings captureWatch(true, FALSE);
  CVXRenderSettings renderWatch(true, FALSE);
  captureWatch.RegisterCallback(CVXChangeRecorder::Record, &captureReports);
  renderWatch.RegisterCallback(CVXChangeRecorder::Record, &renderReports);
  WaitUntilArmed(captureWatch);
  WaitUntilArmed(renderWatch, renderReports);
  CVXCaptureSettings client(false, FALSE);
  ASSERT_EQ(client.SetStillvox(1), 1);
  EXPECT_EQ(client.m_record.stillvox, 0u);  // an object without a watcher never sees its writes
  ASSERT_TRUE(captureReports.WaitFor(1, 2000));
  ASSERT_TRUE(renderReports.WaitFor(1, 2000));
  Sleep(kQuietMs);
  EXPECT_EQ(captureReports.Changes(), (Changes{{CaptureChangeCode::Stillvox, 1}}));
  // The render watcher reports even a capture-only write, with the code EQGains and value 0.
  EXPECT_EQ(renderReports.Changes(), (Changes{{RenderChangeCode::EQGains, 0}}));
}

TEST_F(SettingsObjects, NoRecordNoDefaultsNoReports) {
  CVXChangeRecorder reports;
  CVXCaptureSettings settings(false, FALSE);
  settings.RegisterCallback(CVXChangeRecorder::Record, &reports);
  // With no record stored the object holds a zeroed record, and nothing is written back as
  // defaults.
  EXPECT_TRUE(SameCapture(settings.m_record, CaptureSettingsRecord{}));
  EXPECT_TRUE(StoredSettingsBytes(kCaptureValueName).empty());
  WaitUntilArmed(settings);  // through a record of no features: no switch to report
  // Feature 0x40 alone makes the record unacceptable, so its stillvox of 1 brings no report.
  CaptureSettingsRecord bad = CaptureRecord(0x40);
  bad.stillvox = 1;
  StoreCapture(bad);
  Sleep(kQuietMs);
  EXPECT_TRUE(reports.Changes().empty());
  // An acceptable record whose switches are all zero reloads silently.
  StoreCapture(CaptureRecord(0x1));
  Sleep(kQuietMs);
  EXPECT_TRUE(reports.Changes().empty());  // all-zero to all-zero switches: nothing to say
  // The same features with stillvox 1 change a switch, so exactly this write is reported.
  bad = CaptureRecord(0x1);
  bad.stillvox = 1;
  StoreCapture(bad);
  EXPECT_TRUE(reports.WaitFor(1));
}

TEST_F(SettingsObjects, QuickWritesEndInTheLastRecord) {
  // Each reload follows a re-armed watch, so the last of a burst is never lost.
  StoreCapture(CaptureRecord(0x1));
  CVXCaptureSettings watch(true, FALSE);
  CVXCaptureSettings writer(false, TRUE);
  WaitUntilArmed(watch);
  // Twenty writes back to back; the watcher must still end on the last value.
  for (uint32_t v = 1; v <= 20; ++v) {
    CaptureSettingsRecord r = CaptureRecord(0x1);
    r.stillvox = v;
    ASSERT_EQ(writer.WriteRecord(&r), 1);
  }
  EXPECT_TRUE(WaitUntil([&] { return watch.m_record.stillvox == 20; }, 3000)) << watch.m_record.stillvox;
}

namespace {

// A callback that takes its time, as a slow owner's handler would.
struct SlowOwner {
  // Manual-reset events: `entered` stays signalled so a wait after the callback began still
  // succeeds; `release` ends the hold early.
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Time the callback holds; INFINITE holds until `release` is set.
  DWORD holdMs = 0;  // or until released
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  std::atomic<int> calls{0};
  ~SlowOwner() {
    CloseHandle(entered);
    CloseHandle(release);
  }
  // Runs on the notify thread while the test reads the counters, hence the atomics.
  static void VX_STDCALL OnChange(int, int, void* user) {
    auto* self = static_cast<SlowOwner*>(user);
    ++self->calls;
    self->inside = 1;
    SetEvent(self->entered);
    WaitForSingleObject(self->release, self->holdMs);
    self->inside = 0;
    ++self->finished;
  }
};

void WriteStillvox(uint32_t v) {
  CaptureSettingsRecord r = CaptureRecord(0x1);
  r.stillvox = v;
  StoreCapture(r);
}

}  // namespace

// StopCallbacks must return only after the callback already running has finished.
TEST_F(SettingsObjects, StopCallbacksWaitsForTheRunningOne) {
  WriteStillvox(0);
  SlowOwner owner;
  owner.holdMs = 300;
  CVXCaptureSettings settings(false, FALSE);
  settings.RegisterCallback(SlowOwner::OnChange, &owner);
  WaitUntilArmed(settings);
  WriteStillvox(1);
  ASSERT_EQ(WaitForSingleObject(owner.entered, 3000), WAIT_OBJECT_0);
  settings.StopCallbacks();
  // Inside 0 and finished 1 show StopCallbacks waited out the 300 ms hold.
  EXPECT_EQ(owner.inside, 0);
  EXPECT_EQ(owner.finished, 1);
  WriteStillvox(2);  // still watched, no longer reported
  EXPECT_TRUE(WaitUntil([&] { return settings.m_record.stillvox == 2; }));
  Sleep(100);
  // The reload of 2 happened without a second call.
  EXPECT_EQ(owner.calls, 1);
}

// Deleting the object must wait for a callback that runs longer than the thread join.
TEST_F(SettingsObjects, DestructionOutwaitsACallbackBeyondTheJoin) {
  WriteStillvox(0);
  SlowOwner owner;
  owner.holdMs = 1500;  // longer than the 1000 ms join
  auto* settings = new CVXRenderSettings(false, FALSE);
  settings->RegisterCallback(SlowOwner::OnChange, &owner);
  // Every reload is reported: the change is stored anew until the first report.
  RenderSettingsRecord render = RenderRecord(0x1);
  // The watcher's arming time is unknown, so a changed record is written again until the first
  // callback begins.
  ASSERT_TRUE(RetryUntilSeen(
      [&] {
        ++render.spare64[0];
        StoreRender(render);
      },
      [&] { return WaitForSingleObject(owner.entered, 0) == WAIT_OBJECT_0; }));
  delete settings;
  // The callback completed before delete returned.
  EXPECT_EQ(owner.finished, 1);  // the object outlived its thread
}

TEST_F(SettingsObjects, DeletedKeyIsWatchedAgain) {
  WriteStillvox(0);
  SlowOwner owner;
  // The first report holds the thread until `release` is set.
  owner.holdMs = INFINITE;
  CVXCaptureSettings watch(false, FALSE);
  watch.RegisterCallback(SlowOwner::OnChange, &owner);
  WaitUntilArmed(watch);
  WriteStillvox(1);
  ASSERT_EQ(WaitForSingleObject(owner.entered, 3000), WAIT_OBJECT_0);
  // While the thread reports, its armed watch fires and then loses its key:
  // the next arm fails, and the thread must open the key afresh.
  WriteStillvox(2);
  // Write 2 fires the armed watch while the callback is held, then the key is deleted, so the
  // thread's next arm meets a missing key.
  DeleteSettingsKey();
  SetEvent(owner.release);
  // Until the thread has met the deleted key; nothing shows when it has.
  Sleep(500);
  WriteStillvox(3);
  EXPECT_TRUE(WaitUntil([&] { return watch.m_record.stillvox == 3; }, 5000)) << watch.m_record.stillvox;
  // Two reports in all: the held one and one after the key was opened again.
  EXPECT_EQ(owner.calls, 2);
}

TEST_F(SettingsObjects, ObjectWithoutAWatcherIsDestroyedAtOnce) {
  DWORD start = GetTickCount();
  { CVXCaptureSettings settings(false, FALSE); }
  { CVXRenderSettings settings(false, FALSE); }
  // Objects with no callback registered are destroyed in under 500 ms, with no join wait.
  EXPECT_LT(GetTickCount() - start, 500u);
}

TEST_F(SettingsObjects, OwnerMayReplaceTheCallbackPairWhileWatching) {
  WriteStillvox(0);
  CVXChangeRecorder first, second;
  CVXCaptureSettings settings(false, FALSE);
  settings.RegisterCallback(CVXChangeRecorder::Record, &first);
  WaitUntilArmed(settings);
  WriteStillvox(1);
  ASSERT_TRUE(first.WaitFor(1));
  settings.m_pCallbackUser = &second;  // as the access library does: user, then callback
  settings.m_pfnCallback = CVXChangeRecorder::Record;
  WriteStillvox(2);
  ASSERT_TRUE(second.WaitFor(1));
  // With no callback the reload still happens, as the wait below shows, but nothing is reported.
  settings.m_pfnCallback = nullptr;
  WriteStillvox(3);
  EXPECT_TRUE(WaitUntil([&] { return settings.m_record.stillvox == 3; }));
  // Each recorder holds only the report made while it was installed.
  EXPECT_EQ(first.Changes(), (Changes{{0, 1}}));
  EXPECT_EQ(second.Changes(), (Changes{{0, 2}}));
}

// Settings changed in one process reach the others through the installed
// service: client-mode writers and a watching process, all separate programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_fixture.h"
#include "test_wait.h"

namespace {

constexpr int kWriters = 4;
constexpr int kPacketsPerWriter = 50;

std::string Peer(const char* mode) { return Quoted(ProgramFolder() + "settings_peer.exe") + " " + mode; }

int Count(const std::vector<std::string>& messages, const std::string& text) {
  return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

class SettingsRoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ready = SetUpLoggedService();
    if (!s_ready) return;
    // 32-bit programs start slowly here: start them all at once.
    s_watcher = new ChildProcess;
    s_ready = s_watcher->Start(Peer("watch"));
    for (int i = 0; i < kWriters && s_ready; ++i) {
      s_writers[i] = new ChildProcess;
      s_ready = s_writers[i]->Start(Peer("client"));
    }
    for (ChildProcess* peer : AllPeers()) {
      s_ready = s_ready && peer->WaitForLine("ready", ProgramStartAllowanceMs() * 2) == 0;
    }
  }
  static void TearDownTestSuite() {
    for (ChildProcess* peer : AllPeers()) {
      peer->SendLine("quit");
      peer->Wait(20000);
      delete peer;
    }
    s_watcher = nullptr;
    std::fill(std::begin(s_writers), std::end(s_writers), nullptr);
    TearDownLoggedService();
  }
  static std::vector<ChildProcess*> AllPeers() {
    std::vector<ChildProcess*> peers;
    if (s_watcher) peers.push_back(s_watcher);
    for (ChildProcess* writer : s_writers) {
      if (writer) peers.push_back(writer);
    }
    return peers;
  }

  // Restores the baseline and waits until the watcher has reported it, so
  // that every later line of the watcher belongs to the test. The render
  // object reports every reload; a switch set first and cleared then ends
  // the capture object's reports with a line of its own.
  void SetUp() override {
    ASSERT_TRUE(s_ready);
    ASSERT_TRUE(StoreBaselineUntilReported(1)) << s_watcher->Output();
    ASSERT_TRUE(StoreBaselineUntilReported(0)) << s_watcher->Output();
    m_watchFrom = static_cast<int>(s_watcher->Lines().size());
  }

  static bool StoreBaselineUntilReported(uint32_t sysFxDisabled) {
    // A value set to what it holds wakes no watcher under Wine: each round
    // varies a spare word that no change report covers.
    static uint32_t nonce = GetTickCount();
    const std::string capture =
        "capture " + std::to_string(CaptureChangeCode::SysFxDisabled) + " " + std::to_string(sysFxDisabled);
    int from = 0;
    return RetryUntilSeen(
        [&] {
          from = static_cast<int>(s_watcher->Lines().size());
          CaptureSettingsRecord baseline = BaselineCaptureRecord();
          baseline.sysFxDisabled = sysFxDisabled;
          baseline.spare28 = ++nonce;
          StoreRecordDirectly(baseline);
        },
        [&] { return s_watcher->WaitForLine(capture, 0, from) >= 0 && s_watcher->WaitForLine("render 1 0", 0, from) >= 0; },
        20000, 1000);
  }

  std::vector<OutputLine> WatcherLines() {
    std::vector<OutputLine> lines = s_watcher->Lines();
    return std::vector<OutputLine>(lines.begin() + m_watchFrom, lines.end());
  }

  static ChildProcess* s_watcher;
  static ChildProcess* s_writers[kWriters];
  static bool s_ready;
  int m_watchFrom = 0;
};
ChildProcess* SettingsRoundTripTest::s_watcher = nullptr;
ChildProcess* SettingsRoundTripTest::s_writers[kWriters] = {};
bool SettingsRoundTripTest::s_ready = false;

TEST_F(SettingsRoundTripTest, StillvoxSetInOneProcessIsReportedInAnotherWithin2s) {
  ChildProcess* writer = s_writers[0];
  int from = static_cast<int>(writer->Lines().size());
  writer->SendLine("stillvox 1");
  int calling = writer->WaitForLine("calling", 10000, from);
  ASSERT_GE(calling, 0);
  ASSERT_GE(writer->WaitForLine("result ", 10000, from), 0);
  EXPECT_EQ(writer->Lines()[calling + 1].text, "result 1");
  ULONGLONG called = writer->Lines()[calling].arrivedMs;

  int capture = s_watcher->WaitForLine("capture 0 1", 2000, m_watchFrom);
  int render = s_watcher->WaitForLine("render 1 0", 2000, m_watchFrom);
  ASSERT_GE(capture, 0) << s_watcher->Output();
  ASSERT_GE(render, 0) << s_watcher->Output();
  EXPECT_LE(s_watcher->Lines()[capture].arrivedMs - called, 2000u);
  EXPECT_LE(s_watcher->Lines()[render].arrivedMs - called, 2000u);
  Sleep(500);
  std::vector<std::string> seen;
  for (const OutputLine& line : WatcherLines()) seen.push_back(line.text);
  std::sort(seen.begin(), seen.end());  // the two objects' threads report in either order
  EXPECT_EQ(seen, (std::vector<std::string>{"capture 0 1", "render 1 0"}));

  CaptureSettingsRecord stored;
  ASSERT_TRUE(ReadStoredRecord(&stored));
  CaptureSettingsRecord expected = BaselineCaptureRecord();
  expected.stillvox = 1;
  EXPECT_EQ(memcmp(&stored, &expected, sizeof stored), 0);
}

// Every marker that a writer reported as written, and every one it did not.
struct Outcome {
  std::set<int> written;
  std::set<int> failed;
};

Outcome CollectMarkers(ChildProcess* writer, int from) {
  Outcome outcome;
  std::vector<OutputLine> lines = writer->Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    int marker;
    if (sscanf(lines[i].text.c_str(), "ok %d", &marker) == 1) outcome.written.insert(marker);
    if (sscanf(lines[i].text.c_str(), "fail %d", &marker) == 1) outcome.failed.insert(marker);
  }
  return outcome;
}

// The beam directions that the watcher saw stored, in order.
std::vector<int> SeenMarkers(const std::vector<OutputLine>& lines) {
  std::vector<int> markers;
  for (const OutputLine& line : lines) {
    int marker;
    if (sscanf(line.text.c_str(), "capture 4 %d", &marker) == 1) markers.push_back(marker);
  }
  return markers;
}

TEST_F(SettingsRoundTripTest, TwoQuickWritesFromOneProcessBothLand) {
  size_t logStart = ReadServiceLog().size();
  ChildProcess* writer = s_writers[0];
  int from = static_cast<int>(writer->Lines().size());
  writer->SendLine("mark 11 12");
  ASSERT_GE(writer->WaitForLine("done", 20000, from), 0);
  Outcome outcome = CollectMarkers(writer, from);
  EXPECT_EQ(outcome.written, (std::set<int>{11, 12})) << writer->Output();
  ASSERT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == 12; }, 5000));
  Sleep(500);
  EXPECT_EQ(SeenMarkers(WatcherLines()), (std::vector<int>{11, 12}));
  EXPECT_EQ(Count(ServiceLogMessages(logStart), "Processing VXFilters packet"), 2);
}

TEST_F(SettingsRoundTripTest, UnderLoadEveryWrittenPacketIsStoredOnce) {
  size_t logStart = ReadServiceLog().size();
  int from[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    from[w] = static_cast<int>(s_writers[w]->Lines().size());
    std::string command = "mark";
    for (int i = 0; i < kPacketsPerWriter; ++i) command.append(" ").append(std::to_string((w + 1) * 1000 + i));
    s_writers[w]->SendLine(command);
  }
  std::set<int> written;
  int attempted = 0;
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_GE(s_writers[w]->WaitForLine("done", 600000, from[w]), 0);
    Outcome outcome = CollectMarkers(s_writers[w], from[w]);
    attempted += static_cast<int>(outcome.written.size() + outcome.failed.size());
    written.insert(outcome.written.begin(), outcome.written.end());
  }
  EXPECT_EQ(attempted, kWriters * kPacketsPerWriter);
  ASSERT_FALSE(written.empty());

  ULONGLONG end = GetTickCount64() + 5000;
  while (Count(ServiceLogMessages(logStart), "Processing VXFilters packet") < static_cast<int>(written.size()) &&
         GetTickCount64() < end) {
    Sleep(50);
  }
  // The watcher's last reload reads the last stored record.
  CaptureSettingsRecord last;
  ASSERT_TRUE(ReadStoredRecord(&last));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<int> markers = SeenMarkers(WatcherLines());
        return !markers.empty() && markers.back() == last.beamDirection;
      },
      10000));
  std::vector<int> seen = SeenMarkers(WatcherLines());
  std::map<int, int> times;
  for (int marker : seen) ++times[marker];
  for (const auto& [marker, count] : times) {
    EXPECT_EQ(count, 1) << "stored twice: " << marker;
    EXPECT_TRUE(written.count(marker)) << "stored without being written: " << marker;
  }
  // Change reports coalesce, so the watcher may skip a value; what it saw of
  // one writer must still come in the order that writer wrote it.
  std::map<int, int> lastOfWriter;
  for (int marker : seen) {
    int& last = lastOfWriter[marker / 1000];
    EXPECT_GT(marker, last) << "seen out of order: " << marker;
    last = marker;
  }
  EXPECT_EQ(Count(ServiceLogMessages(logStart), "Processing VXFilters packet"), static_cast<int>(written.size()));
  CaptureSettingsRecord stored;
  ASSERT_TRUE(ReadStoredRecord(&stored));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(stored.beamDirection, seen.back());
  printf("load: %d of %d packets written and stored\n", static_cast<int>(written.size()), attempted);
}

}  // namespace

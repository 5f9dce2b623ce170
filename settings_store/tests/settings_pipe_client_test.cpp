// The settings pipe client: its retry plans with the moments the real system
// cannot stage on demand (busy at a given attempt, a refused start), then the
// same client against Wine's pipes and service manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_settings.h"
#include "render_settings.h"
#include "settings_log.h"
#include "settings_pipe_client.h"
#include "settings_test_support.h"

namespace {

// Answer for a granted open; any other value is the error that open reports.
constexpr DWORD kOk = 0;

// What the staged system answers, and what the client did, in order.
struct Stage {
  // Scripted answers, consumed in order by the staged ports; nextOpen and nextStart index into
  // them.
  std::vector<DWORD> opens;   // kOk or the open's error, one per attempt
  std::vector<BOOL> starts;   // one per start request
  bool brokenPipe = false;    // the opened pipe refuses the write
  size_t nextOpen = 0, nextStart = 0;
  std::vector<std::string> trace;
  std::vector<std::string> log;
  // Read end of the last opened pipe, kept so the test can read back what the client sent.
  HANDLE reader = nullptr;
};
// Global because the ports are plain function pointers with no user argument; each case points it
// at its own Stage.
Stage* g_stage;

HANDLE StagedOpen(DWORD* error) {
  // Opens beyond the script answer ERROR_FILE_NOT_FOUND, so a plan that retries more than scripted
  // still fails.
  DWORD answer = g_stage->nextOpen < g_stage->opens.size() ? g_stage->opens[g_stage->nextOpen] : ERROR_FILE_NOT_FOUND;
  ++g_stage->nextOpen;
  g_stage->trace.push_back("open:" + std::to_string(answer));
  if (answer != kOk) {
    *error = answer;
    return nullptr;
  }
  HANDLE read, write;
  // A granted open hands the client the write end of an anonymous pipe with a 4096-byte buffer, so
  // the packet can be read back.
  CreatePipe(&read, &write, nullptr, 4096);
  // With the read end closed, the client's write on the pipe fails.
  if (g_stage->brokenPipe) {
    CloseHandle(read);
    read = nullptr;
  }
  g_stage->reader = read;
  return write;
}

BOOL StagedStart() {
  // Start requests beyond the script are refused.
  BOOL granted = g_stage->nextStart < g_stage->starts.size() && g_stage->starts[g_stage->nextStart];
  ++g_stage->nextStart;
  g_stage->trace.push_back("start:" + std::to_string(granted));
  return granted;
}

// Every wait succeeds; the trace keeps the requested milliseconds.
BOOL StagedWait(DWORD ms) {
  g_stage->trace.push_back("wait:" + std::to_string(ms));
  return TRUE;
}

void StagedSleep(DWORD ms) { g_stage->trace.push_back("sleep:" + std::to_string(ms)); }

const SettingsPipePorts kStagedPorts{StagedOpen, StagedStart, StagedWait, StagedSleep};

// Lines with blank TRUE get a "| " prefix, and kNoLogNumber leaves the number out, so expected
// logs read as plain text.
void RecordLog(void*, const char* message, int number, BOOL blank) {
  std::string line = blank ? "| " : "";
  line += message;
  if (number != kNoLogNumber) {
    line += ' ';
    line += std::to_string(number);
  }
  g_stage->log.push_back(line);
}

struct RetryCase {
  const char* name;
  PipeRetryPlan plan;
  std::vector<DWORD> opens;
  std::vector<BOOL> starts;
  bool brokenPipe;
  int result;
  std::vector<std::string> trace;
  std::vector<std::string> log;
};

const DWORD kBusy = ERROR_PIPE_BUSY;
const DWORD kNone = ERROR_FILE_NOT_FOUND;

}  // namespace

TEST(SettingsPipeRetry, OpensStartsSleepsAndLogLines) {
  // The capture plan requests a start after each failed open, sleeping 1500 ms after a granted
  // one; the render plan reopens once before its first start request, and a busy answer brings
  // wait:1000; a failed open is not always logged, so log lines can be fewer than opens.
  const RetryCase cases[] = {
      {"capture, pipe ready", kCapturePipePlan, {kOk}, {}, false, 1,
       {"open:0", "sleep:1"},
       {"| Start WriteService", "WriteService successful"}},
      {"capture, service stopped and started", kCapturePipePlan, {kNone, kOk}, {TRUE}, false, 1,
       {"open:2", "start:1", "sleep:1500", "open:0", "sleep:1"},
       {"| Start WriteService", "Can't open pipe: 2", "WriteService successful"}},
      {"capture, busy with another client", kCapturePipePlan, {kBusy, kBusy}, {FALSE, FALSE}, false, 0,
       {"open:231", "start:0", "sleep:1", "wait:1000", "open:231", "start:0"},
       {"| Start WriteService", "Can't open pipe: 231", "Can't open pipe: 231", "WriteService failed"}},
      {"capture, busy until the wait", kCapturePipePlan, {kBusy, kOk}, {FALSE}, false, 1,
       {"open:231", "start:0", "sleep:1", "wait:1000", "open:0", "sleep:1"},
       {"| Start WriteService", "Can't open pipe: 231", "WriteService successful"}},
      {"capture, not installed", kCapturePipePlan, {kNone, kNone}, {FALSE, FALSE}, false, 0,
       {"open:2", "start:0", "sleep:1", "open:2", "start:0"},
       {"| Start WriteService", "Can't open pipe: 2", "Can't open pipe: 2", "WriteService failed"}},
      {"capture, started twice but no pipe", kCapturePipePlan, {kNone, kNone, kNone, kNone}, {TRUE, TRUE}, false, 0,
       {"open:2", "start:1", "sleep:1500", "open:2", "sleep:1", "open:2", "start:1", "sleep:1500", "open:2"},
       {"| Start WriteService", "Can't open pipe: 2", "Can't open pipe: 2", "WriteService failed"}},
      {"capture, write refused", kCapturePipePlan, {kOk}, {}, true, 0,
       {"open:0"},
       {"| Start WriteService", "WriteService failed"}},
      {"render, pipe ready", kRenderPipePlan, {kOk}, {}, false, 1,
       {"open:0", "sleep:1"},
       {"| Start WriteService", "WriteService successful"}},
      {"render, second open", kRenderPipePlan, {kNone, kOk}, {}, false, 1,
       {"open:2", "sleep:1", "open:0", "sleep:1"},
       {"| Start WriteService", "WriteService successful"}},
      {"render, service stopped and started", kRenderPipePlan, {kNone, kNone, kOk}, {TRUE}, false, 1,
       {"open:2", "sleep:1", "open:2", "start:1", "sleep:1500", "open:0", "sleep:1"},
       {"| Start WriteService", "Can't open pipe: 2", "WriteService successful"}},
      {"render, busy with another client", kRenderPipePlan, {kBusy, kBusy}, {FALSE}, false, 0,
       {"open:231", "sleep:1", "wait:1000", "open:231", "start:0"},
       {"| Start WriteService", "Can't open pipe: 231", "WriteService failed"}},
      {"render, busy until the wait", kRenderPipePlan, {kBusy, kOk}, {}, false, 1,
       {"open:231", "sleep:1", "wait:1000", "open:0", "sleep:1"},
       {"| Start WriteService", "WriteService successful"}},
      {"render, started but no pipe", kRenderPipePlan, {kNone, kNone, kNone}, {TRUE}, false, 0,
       {"open:2", "sleep:1", "open:2", "start:1", "sleep:1500", "open:2"},
       {"| Start WriteService", "Can't open pipe: 2", "WriteService failed"}},
  };
  // The same packet is sent in every case; only the staged answers differ.
  const SettingsPacket packet = MakeSettingsPacket(CaptureRecord(0x1F));
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage;
    stage.opens = c.opens;
    stage.starts = c.starts;
    stage.brokenPipe = c.brokenPipe;
    g_stage = &stage;
    EXPECT_EQ(SendSettingsPacket(packet, c.plan, kStagedPorts, {RecordLog, nullptr}), c.result);
    EXPECT_EQ(stage.trace, c.trace);
    EXPECT_EQ(stage.log, c.log);
    // Only a successful send is read back, and it must arrive as one whole packet equal to the one
    // sent.
    if (stage.reader && c.result == 1) {
      SettingsPacket got{};
      DWORD n = 0;
      ReadFile(stage.reader, &got, sizeof got, &n, nullptr);
      EXPECT_EQ(n, sizeof got);
      EXPECT_EQ(std::memcmp(&got, &packet, sizeof got), 0);
    }
    if (stage.reader) CloseHandle(stage.reader);
    g_stage = nullptr;
  }
}

// Against Wine: the pipe, its busy answer and the service manager are real.
class SettingsPipeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteSettingsKey();
    RemoveTestEndpoints();
    RemoveLogFiles();
    SetBothLoggingSwitches(1);
    CreateDirectoryW(L"C:\\Program Files\\Orvane Electronics", nullptr);
  }
  void TearDown() override {
    SetBothLoggingSwitches(-1);
    RemoveLogFiles();
    DeleteSettingsKey();
  }
  // Counts occurrences by restarting each search one past the last hit, so overlapping matches
  // also count.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(SettingsPipeClient, PacketsArriveWhole) {
  CVXTestPipeServer server(false);
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  CaptureSettingsRecord c = CaptureRecord(0x11F);
  // A zero magic in the caller's record is overwritten with the capture magic by WriteRecord.
  c.magic = 0;
  c.stillvox = 1;
  RenderSettingsRecord r = RenderRecord(3);
  r.eqGains[9] = -12.0f;
  ASSERT_EQ(capture.WriteRecord(&c), 1);
  ASSERT_EQ(render.WriteRecord(&r), 1);
  EXPECT_EQ(c.magic, VX_FILTERS_MAGIC);  // stamped in the caller's record
  ASSERT_TRUE(server.WaitForMessages(2));
  const auto messages = server.Messages();
  const SettingsPacket expected[2] = {MakeSettingsPacket(c), MakeSettingsPacket(r)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(messages[i].size(), sizeof(SettingsPacket));
    EXPECT_EQ(std::memcmp(messages[i].data(), &expected[i], sizeof(SettingsPacket)), 0);
  }
  EXPECT_FALSE(StoredCapture(&c));  // the client never writes the key itself
  const std::string log = ReadFileBytes(kCaptureLogPath);
  // The log begins with CRLF: the blank line written before "Start WriteService".
  EXPECT_EQ(log.rfind("\r\n", 0), 0u) << log;
  EXPECT_EQ(Count(log, ": Start WriteService"), 1u);
  EXPECT_EQ(Count(log, ": WriteService successful"), 1u);
}

// With no pipe and no service, capture logs two failed opens and render one, and both give up in
// under a second.
TEST_F(SettingsPipeClient, NoPipeAndNoServiceFailsAfterThePlannedOpens) {
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  CaptureSettingsRecord c = CaptureRecord(1);
  RenderSettingsRecord r = RenderRecord(1);
  DWORD start = GetTickCount();
  EXPECT_EQ(capture.WriteRecord(&c), 0);
  EXPECT_EQ(render.WriteRecord(&r), 0);
  EXPECT_LT(GetTickCount() - start, 1000u);  // no start was granted, so no 1500 ms wait
  const std::string clog = ReadFileBytes(kCaptureLogPath);
  const std::string rlog = ReadFileBytes(kRenderLogPath);
  EXPECT_EQ(Count(clog, ": Can't open pipe: (2)"), 2u) << clog;
  EXPECT_EQ(Count(rlog, ": Can't open pipe: (2)"), 1u) << rlog;
  EXPECT_EQ(Count(clog, ": WriteService failed"), 1u);
  EXPECT_EQ(Count(rlog, ": WriteService failed"), 1u);
  // With no pipe, OpenServicePipe returns nullptr.
  EXPECT_EQ(capture.OpenServicePipe(), nullptr);
}

TEST_F(SettingsPipeClient, BusyPipeFailsAfterWaitingForIt) {
  CVXTestPipeServer server(false);
  // The held instance makes every open answer ERROR_PIPE_BUSY.
  HANDLE holder = HoldSettingsPipe();
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  CVXCaptureSettings capture(false, FALSE);
  CaptureSettingsRecord c = CaptureRecord(1);
  DWORD start = GetTickCount();
  EXPECT_EQ(capture.WriteRecord(&c), 0);
  // At least 900 ms shows the 1000 ms wait for the pipe took place.
  EXPECT_GE(GetTickCount() - start, 900u);  // one wait for the instance between the two sequences
  CloseHandle(holder);
  const std::string log = ReadFileBytes(kCaptureLogPath);
  EXPECT_EQ(Count(log, ": Can't open pipe: (231)"), 2u) << log;
}

TEST_F(SettingsPipeClient, TwoQuickWritesBothLand) {
  // The server is busy between one client and the next, as the service is.
  CVXTestPipeServer server(false, 100);
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  CaptureSettingsRecord c = CaptureRecord(1);
  RenderSettingsRecord r = RenderRecord(1);
  // Each write returns 1, so the client's retries cover the gap between one server connection and
  // the next.
  EXPECT_EQ(capture.WriteRecord(&c), 1);
  EXPECT_EQ(render.WriteRecord(&r), 1);
  EXPECT_EQ(capture.WriteRecord(&c), 1);
  EXPECT_TRUE(server.WaitForMessages(3));
}

TEST_F(SettingsPipeClient, ServiceInstalledIsTestedOnce) {
  CVXCaptureSettings before(false, FALSE);
  // Before the service exists both the check and the start request fail.
  ASSERT_FALSE(before.IsServiceInstalled());
  EXPECT_FALSE(before.StartSettingsService());
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = CreateServiceW(scm, kSettingsServiceName, L"settings store test", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                 L"C:\\windows\\system32\\cmd.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(svc, nullptr) << GetLastError();
  // The first answer sticks for this object, even after the service is created.
  EXPECT_FALSE(before.IsServiceInstalled());  // latched
  CVXCaptureSettings after(false, FALSE);
  EXPECT_TRUE(after.IsServiceInstalled());
  DeleteService(svc);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  // A latched true stays true even after the service is deleted.
  EXPECT_TRUE(after.IsServiceInstalled());
}

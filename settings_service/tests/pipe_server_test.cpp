/*
 * Tests the settings pipe server in two ways. In-process tests run RunPipeServer on a thread in
 * debug mode and check its log, the shape and access list of its pipe, and that it refuses to
 * start when the pipe name is already taken. Service tests share one installed service with
 * logging on for the whole suite: they send bad and good packets through the pipe, then check the
 * log and the stored registry records for what became of each client.
 */
#include "pipe_server.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service_control.h"
#include "service_fixture.h"
#include "service_log.h"

namespace {

using Messages = std::vector<std::string>;

// Runs the server on a thread of the test, as "-debug" runs it.
class InProcessServer {
 public:
  InProcessServer() {
    // With debug mode on, status reports succeed without a service handle and no events are
    // written; the mode stays on for the rest of the test program.
    SetServiceDebugMode(true);
    m_done = std::async(std::launch::async, [] { RunPipeServer(0, nullptr); });
  }
  ~InProcessServer() { Stop(); }
  // True when the server returned within timeoutMs.
  bool Returned(DWORD timeoutMs) { return m_done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready; }
  void Stop() {
    // Only a server that is still running is signalled; waiting for it means its cleanup has
    // closed the pipe before the next test creates one.
    if (m_done.valid() && !Returned(0)) {
      SignalPipeServerStop();
      m_done.wait();
    }
  }

 private:
  std::future<void> m_done;
};

class PipeServerInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed service is removed first so it does not hold the pipe name the in-process
    // server needs.
    DeleteServiceIfPresent();
    SetServiceLogging(true);
  }
  void TearDown() override { SetServiceLogging(false); }
};

TEST_F(PipeServerInProcessTest, StopWhileIdleEndsTheLoopAndEmptiesTheLogAtEachStart) {
  // This line is written before the start, and the start's truncation must wipe it, so the log
  // then begins with "Starting service".
  WriteServiceLog("left from before", -1, FALSE, FALSE);
  // The key is deleted so the next check shows that the server creates it.
  DeleteSettingsKey();
  InProcessServer server;
  ASSERT_TRUE(WaitForSettingsPipe(10000));
  EXPECT_TRUE(SettingsKeyExists());
  SignalPipeServerStop();
  ASSERT_TRUE(server.Returned(5000));
  EXPECT_EQ(ServiceLogMessages(0), (Messages{"Starting service", "Before ConnectNamedPipe", "Shutdown cleanup"}));
  // rfind with position 0 tests whether the log starts with a line break.
  EXPECT_EQ(ReadServiceLog().rfind("\r\n", 0), std::string::npos) << "the start line has no blank line before it";
  EXPECT_NE(ReadServiceLog().find("\r\n\r\n"), std::string::npos) << "blank line before the connect";
  // After the server returns, no pipe of this name is left to wait for.
  EXPECT_FALSE(WaitNamedPipeA(kSettingsPipeName, 100));
}

// Another program holding a pipe of this name: the server must not start.
// (Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE; a squatter that allows one
// instance makes the creation fail there too.)
TEST_F(PipeServerInProcessTest, EndsWhenItCannotCreateThePipe) {
  // The squatter allows one instance, so the server's creation fails either on the first-instance
  // flag or on the instance limit.
  HANDLE squatter = CreateNamedPipeA(kSettingsPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     1, 0, 0, 1000, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  InProcessServer server;
  // The test waits before closing the squatter, so the server cannot create the pipe once the name
  // is free.
  bool returned = server.Returned(10000);
  CloseHandle(squatter);
  ASSERT_TRUE(returned);
  Messages log = ServiceLogMessages(0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Starting service");
  EXPECT_EQ(log[1].rfind("CreateNamedPipe failed (", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "Shutdown cleanup");
}

// The string is round-tripped through a descriptor so it can be compared with Windows' own text
// for the pipe; the result is empty if the string does not parse.
std::string Normalised(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return "";
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  std::string result = text ? text : "";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

TEST_F(PipeServerInProcessTest, PipeIsOneMessageInstanceThatDeniesGuestsAndAnonymous) {
  InProcessServer server;
  ASSERT_TRUE(WaitForSettingsPipe(10000));
  // READ_CONTROL lets GetSecurityInfo read the pipe's access list through this client handle.
  HANDLE client = CreateFileA(kSettingsPipeName, GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // The sizes start at 1, so reading back 0 shows the call wrote them.
  DWORD flags = 0, outSize = 1, inSize = 1, instances = 0;
  EXPECT_TRUE(GetNamedPipeInfo(client, &flags, &outSize, &inSize, &instances));
  EXPECT_TRUE(flags & PIPE_TYPE_MESSAGE);
  EXPECT_EQ(instances, 1u);
  EXPECT_EQ(inSize, 0u);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  EXPECT_EQ(std::string(text ? text : ""),
            Normalised("D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)"));
  LocalFree(text);
  LocalFree(descriptor);
  CloseHandle(client);
}

// The installed service, with its log on, for the packet tests.
class PipeServerServiceTest : public ::testing::Test {
 protected:
  // One service serves the whole suite; SetUp asserts on it, so each test fails at once instead of
  // sending to no server.
  static void SetUpTestSuite() { s_running = SetUpLoggedService(); }
  static void TearDownTestSuite() { TearDownLoggedService(); }
  void SetUp() override { ASSERT_TRUE(s_running); }

  // A good capture packet whose payload starts with 0 instead of the magic.
  static SettingsPacket CapturePacket(int32_t marker) {
    CaptureSettingsRecord record = BaselineCaptureRecord();
    record.beamDirection = marker;
    SettingsPacket packet = MakeSettingsPacket(record);
    // StoreRecord stamps the magic, so the stored record still matches the baseline, which has the
    // real magic.
    memset(packet.payload, 0, 4);
    return packet;
  }

  static bool s_running;
};
bool PipeServerServiceTest::s_running = false;

struct BadInput {
  const char* name;
  std::vector<uint8_t> bytes;
  Messages expected;  // the log after "After ConnectNamedPipe"
};

std::vector<uint8_t> Bytes(const SettingsPacket& packet, size_t size) {
  // Sizes beyond the packet are padded with filler; a smaller size copies only the packet's start.
  std::vector<uint8_t> bytes(size, 0x5A);
  memcpy(bytes.data(), &packet, std::min(size, sizeof packet));
  return bytes;
}

std::vector<BadInput> BadInputs(const SettingsPacket& valid) {
  SettingsPacket wrongMagic = valid;
  wrongMagic.magic = VX_PACKET_MAGIC + 1;
  SettingsPacket type7 = valid;
  type7.type = 7;
  std::mt19937 random(3);
  // The fixed seed makes the 136 random bytes the same on every run.
  std::vector<uint8_t> noise(136);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const Messages bad136 = {"Read Pipe (136)", "Bad data packet"};
  // The 137- and 4096-byte messages overflow the buffer: ReadFile reports more data, 136 bytes are
  // counted, and the packet is refused. "type 7" passes the size and magic checks and reaches
  // StorePacket's default case.
  return {
      {"0 bytes", {}, {"Read Pipe (0)", "Bad data packet"}},
      {"135 bytes", Bytes(valid, 135), {"Read Pipe (135)", "Bad data packet"}},
      {"137 bytes", Bytes(valid, 137), bad136},
      {"4096 bytes", Bytes(valid, 4096), bad136},
      {"wrong magic", Bytes(wrongMagic, 136), bad136},
      {"type 7", Bytes(type7, 136), {"Read Pipe (136)", "Unknown data packet (7)"}},
      {"random bytes", noise, bad136},
  };
}

// Of the log, the lines that tell what became of each client.
Messages Outcomes(size_t after) {
  Messages outcomes;
  for (const std::string& m : ServiceLogMessages(after)) {
    // Connection and wait lines are dropped, leaving one read line and one verdict per client.
    if (m != "Before ConnectNamedPipe" && m != "After ConnectNamedPipe" && m != "Wait for Read Pipe") {
      outcomes.push_back(m);
    }
  }
  return outcomes;
}

TEST_F(PipeServerServiceTest, BadInputIsRefusedAndTheNextPacketIsStored) {
  int32_t marker = 100;
  // The valid packet carries a marker of its own: none of the bad ones may land.
  for (const BadInput& input : BadInputs(CapturePacket(-7))) {
    SCOPED_TRACE(input.name);
    // Only log text after this length is examined, so earlier inputs do not count.
    size_t logStart = ReadServiceLog().size();
    ASSERT_TRUE(SendToSettingsPipe(input.bytes.data(), static_cast<DWORD>(input.bytes.size())));
    SettingsPacket good = CapturePacket(++marker);
    ASSERT_TRUE(SendToSettingsPipe(&good, sizeof good));
    EXPECT_TRUE(WaitForStoredCapture([&](const CaptureSettingsRecord& r) { return r.beamDirection == marker; }, 5000));
    ASSERT_TRUE(WaitForServiceLog("Processing VXFilters packet", logStart, 5000));
    Messages expected = input.expected;
    // Each bad input is followed by the good packet, so both outcomes appear in order.
    expected.insert(expected.end(), {"Read Pipe (136)", "Processing VXFilters packet"});
    EXPECT_EQ(Outcomes(logStart), expected);
    // No bad input may stop the service.
    EXPECT_EQ(QueryServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  }
  CaptureSettingsRecord stored;
  ASSERT_TRUE(ReadStoredRecord(&stored));
  EXPECT_EQ(stored.magic, VX_FILTERS_MAGIC);
}

TEST_F(PipeServerServiceTest, ASilentClientIsDroppedAfterASecond) {
  size_t logStart = ReadServiceLog().size();
  // The silent client takes the pipe's single instance and sends nothing.
  HANDLE silent = CreateFileA(kSettingsPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
  ULONGLONG connected = GetTickCount64();
  SettingsPacket good = CapturePacket(555);
  // The good packet can only get through once the server drops the silent client after its
  // one-second read timeout, so it takes at least about 900 ms.
  ASSERT_TRUE(SendToSettingsPipe(&good, sizeof good));
  ULONGLONG served = GetTickCount64() - connected;
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == 555; }, 5000));
  EXPECT_GE(served, 900u);
  EXPECT_LT(served, 5000u);
  DWORD written;
  // The server disconnected this handle, so writing through it fails.
  EXPECT_FALSE(WriteFile(silent, &good, sizeof good, &written, nullptr)) << "the silent client was disconnected";
  CloseHandle(silent);
  ASSERT_TRUE(WaitForServiceLog("Processing VXFilters packet", logStart, 5000));
  EXPECT_EQ(Outcomes(logStart), (Messages{"Read Pipe (0)", "Bad data packet", "Read Pipe (136)",
                                          "Processing VXFilters packet"}));
  Messages log = ServiceLogMessages(logStart);
  auto connect = std::find(log.begin(), log.end(), "After ConnectNamedPipe");
  ASSERT_LT(connect + 2, log.end());
  EXPECT_EQ(connect[1], "Wait for Read Pipe");
  // The timed-out read logs a count of 0 right after its wait.
  EXPECT_EQ(connect[2], "Read Pipe (0)");
}

TEST_F(PipeServerServiceTest, StoresPayloadsUncheckedWithTheirMagicStamped) {
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.features = CaptureFeature::MicGain;  // refused by every reader, stored all the same
  capture.beamDirection = 500;
  // A nonzero spare field must come back unchanged.
  capture.spare48[4] = 0xDEADBEEF;
  SettingsPacket packet = MakeSettingsPacket(capture);
  memset(packet.payload, 0, 4);
  ASSERT_TRUE(SendToSettingsPipe(&packet, sizeof packet));
  ASSERT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == 500; }, 5000));
  CaptureSettingsRecord stored;
  ASSERT_TRUE(ReadStoredRecord(&stored));
  // A byte-for-byte match shows the payload was stored whole, with the zeroed magic stamped back.
  EXPECT_EQ(memcmp(&stored, &capture, sizeof stored), 0);

  RenderSettingsRecord render = BaselineRenderRecord();
  render.eqGains[9] = 99.5f;
  render.surroundFlags = RenderSurround::SurroundAvailable;
  packet = MakeSettingsPacket(render);
  // The first payload byte is set to garbage, which the stamp must overwrite.
  packet.payload[0] = 0x11;
  ASSERT_TRUE(SendToSettingsPipe(&packet, sizeof packet));
  RenderSettingsRecord storedRender{};
  ULONGLONG end = GetTickCount64() + 5000;
  while (!(ReadStoredRecord(&storedRender) && storedRender.eqGains[9] == 99.5f) && GetTickCount64() < end) Sleep(20);
  EXPECT_EQ(memcmp(&storedRender, &render, sizeof render), 0);
}

}  // namespace

/*
 * Checks the service program from outside: MatchServiceOption's argument parsing and
 * FormatLastError's buffer handling are called directly, and the program itself is run as a child
 * process with one argument each. Each ServiceProgramTest deletes any leftover service before and
 * after it runs, so tests do not share service-manager state. The install test covers the whole
 * life cycle in order: install and start, a refused second install, stop and removal, and a
 * refused second removal. The debug test runs the server in a console without the service manager
 * and stops it with Ctrl+C.
 */
#include "service_control.h"

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "service_fixture.h"

namespace {

// Display name expected in the install, start, stop and removal messages, in the debug banner and
// in the installed configuration.
const std::string kDisplay = "Orvane ZL Filters Service";

// One command-line argument, which may be null, and the option MatchServiceOption must return for
// it.
struct OptionCase {
  const char* argument;
  ServiceOption expected;
};

TEST(ServiceOptionTest, MatchesTheWordIgnoringCaseAfterEitherPrefix) {
  // The cases pin the rule: '-' or '/' followed by exactly one of the three words, in any case,
  // selects that word's option. A prefix followed by anything else ("-installx", "-inst",
  // "--install", a bare "-") gives Usage. No prefix, an empty string or null falls through to the
  // dispatcher.
  const OptionCase cases[] = {
      {"-install", ServiceOption::Install}, {"/INSTALL", ServiceOption::Install}, {"-Remove", ServiceOption::Remove},
      {"/remove", ServiceOption::Remove},   {"-debug", ServiceOption::Debug},     {"/DeBuG", ServiceOption::Debug},
      {"-installx", ServiceOption::Usage},  {"-debugger", ServiceOption::Usage},  {"-inst", ServiceOption::Usage},
      {"-", ServiceOption::Usage},          {"/", ServiceOption::Usage},          {"--install", ServiceOption::Usage},
      {"install", ServiceOption::Dispatcher}, {"", ServiceOption::Dispatcher},   {nullptr, ServiceOption::Dispatcher},
  };
  for (const OptionCase& c : cases) {
    // Streams the argument so a failing case names itself; null is shown as "(none)" because
    // streaming a null char pointer is undefined.
    EXPECT_EQ(MatchServiceOption(c.argument), c.expected) << (c.argument ? c.argument : "(none)");
  }
}

// Asks the system for the message text of an error, letting FormatMessageA allocate the buffer,
// which LocalFree then releases. An unknown code yields the empty string. The text keeps the
// system's trailing line break.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, LANG_NEUTRAL, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = text ? text : "";
  if (text) LocalFree(text);
  return result;
}

TEST(FormatLastErrorTest, FillsTheCallersBufferWithTextAndCode) {
  char buffer[256];
  memset(buffer, 'x', sizeof buffer);
  SetLastError(ERROR_FILE_NOT_FOUND);
  const char* result = FormatLastError(buffer, sizeof buffer);
  EXPECT_EQ(result, buffer);
  std::string text = SystemText(ERROR_FILE_NOT_FOUND);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_FALSE(text.empty());
  // For ERROR_FILE_NOT_FOUND the expected result is the stripped system text followed by " (0x2)",
  // written into the caller's buffer and returned as that same pointer.
  EXPECT_EQ(std::string(buffer), text + " (0x2)");
}

TEST(FormatLastErrorTest, TextThatLeavesNoRoomForTheCodeGivesTheEmptyString) {
  DWORD error = ERROR_SERVICE_EXISTS;
  size_t length = SystemText(error).size();
  char buffer[256];
  memset(buffer, 'x', sizeof buffer);
  SetLastError(error);
  // Pins the exact boundary. With a system text of L characters, a buffer of L + 13 bytes is too
  // small and gives "", while L + 14 bytes is enough and gives the text with its code.
  EXPECT_STREQ(FormatLastError(buffer, static_cast<DWORD>(length + 13)), "");
  SetLastError(error);
  EXPECT_STRNE(FormatLastError(buffer, static_cast<DWORD>(length + 14)), "");
  SetLastError(0x2000FFFF);  // no system text
  EXPECT_STREQ(FormatLastError(buffer, sizeof buffer), "");
}

// Removes a service left over from a failed earlier test, both before and after each test, so
// QueryServiceState starts at 0.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteServiceIfPresent(); }
  void TearDown() override { DeleteServiceIfPresent(); }
};

TEST_F(ServiceProgramTest, UnknownOptionPrintsTheUsage) {
  DWORD exitCode = 1;
  EXPECT_EQ(RunServiceWith("-installx", &exitCode),
            "VXZLSvc -install          to install the service\n"
            "VXZLSvc -remove           to remove the service\n"
            "VXZLSvc -debug <params>   to run as a console app for debugging\n");
  // Printing the usage is not a failure: the exit code is 0 and no service gets created.
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(QueryServiceState(), 0u);
}

TEST_F(ServiceProgramTest, ArgumentWithoutPrefixCallsTheDispatcher) {
  DWORD exitCode = 1;
  std::string output = RunServiceWith("install", &exitCode);
  // A word without a prefix goes to the dispatcher. Run from a console, the program prints this
  // notice, exits with 0 and leaves no service behind.
  EXPECT_EQ(output, "\nStartServiceCtrlDispatcher being called.\nThis may take several seconds.  Please wait.\n");
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(QueryServiceState(), 0u);
}

void ExpectInstalledAsAutoStartLocalSystem() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceA(manager, "VXZLFilters", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  // QueryServiceConfigA writes the structure and then its strings into one buffer, so the storage
  // is aligned for the structure and sized generously for the strings that follow.
  alignas(QUERY_SERVICE_CONFIGA) char storage[8192];
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage);
  DWORD needed;
  ASSERT_TRUE(QueryServiceConfigA(service, config, sizeof storage, &needed));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_STREQ(config->lpBinaryPathName, Quoted(ServiceProgram()).c_str());
  EXPECT_STREQ(config->lpDisplayName, kDisplay.c_str());
  // The start account is compared without regard to case.
  EXPECT_EQ(_stricmp(config->lpServiceStartName, "LocalSystem"), 0) << config->lpServiceStartName;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void ExpectOtherControlsReportRunning() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      OpenServiceA(manager, "VXZLFilters", SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  // Sends an interrogate and control 128, a user-defined code, which is why the handle was opened
  // with SERVICE_USER_DEFINED_CONTROL. The service must answer both by reporting itself running,
  // with no pending checkpoint and only stop accepted.
  for (DWORD control : {static_cast<DWORD>(SERVICE_CONTROL_INTERROGATE), 128ul}) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, control, &status)) << control << " " << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << control;
    EXPECT_EQ(status.dwCheckPoint, 0u) << control;
    EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP)) << control;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceProgramTest, InstallStartsTheServiceAndRemoveStopsAndDeletesIt) {
  // Installing also starts the service, so the output names both steps.
  EXPECT_EQ(RunServiceWith("/INSTALL"), kDisplay + " installed.\n" + kDisplay + " started.\n");
  ASSERT_TRUE(WaitForServiceState(SERVICE_RUNNING, ProgramStartAllowanceMs()));
  EXPECT_TRUE(WaitForSettingsPipe(10000));
  ExpectInstalledAsAutoStartLocalSystem();
  ExpectOtherControlsReportRunning();

  std::string again = RunServiceWith("-install");
  // rfind with a start position of 0 matches only at offset 0, so this is a prefix test. The
  // system text in the middle of the message is not compared.
  EXPECT_EQ(again.rfind("CreateService failed - ", 0), 0u) << again;
  EXPECT_NE(again.find(" (0x431)\n"), std::string::npos) << again;

  std::string removal = RunServiceWith("-Remove");
  // Only the head and tail of the removal output are fixed, because what the program prints while
  // it waits for the stop is not compared.
  EXPECT_EQ(removal.rfind("Stopping " + kDisplay + ".", 0), 0u) << removal;
  std::string tail = "\n" + kDisplay + " stopped.\n" + kDisplay + " removed.\n";
  ASSERT_GE(removal.size(), tail.size()) << removal;
  EXPECT_EQ(removal.substr(removal.size() - tail.size()), tail) << removal;
  EXPECT_EQ(QueryServiceState(), 0u);
  // Once the service has been removed its pipe must be gone, so a 100 ms wait for it fails.
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\VXZLAPOProperties", 100));

  std::string missing = RunServiceWith("-remove");
  EXPECT_EQ(missing.rfind("OpenService failed - ", 0), 0u) << missing;
  EXPECT_NE(missing.find(" (0x424)\n"), std::string::npos) << missing;
}

TEST_F(ServiceProgramTest, RemovingAStoppedServicePrintsOnlyTheRemoval) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr);
  std::string command = Quoted(ServiceProgram());
  // A demand-start service is registered directly and never started, so removal has nothing to
  // stop.
  SC_HANDLE service = CreateServiceA(manager, "VXZLFilters", kDisplay.c_str(), SERVICE_QUERY_STATUS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(RunServiceWith("-remove"), kDisplay + " removed.\n");
  EXPECT_EQ(QueryServiceState(), 0u);
}

TEST_F(ServiceProgramTest, DebugRunsTheServerInTheConsoleUntilCtrlC) {
  // A baseline record is stored first, so the debug server starts with a known stored capture
  // record.
  StoreRecordDirectly(BaselineCaptureRecord());
  ChildProcess server;
  ASSERT_TRUE(server.Start(Quoted(ServiceProgram()) + " -debug", true));
  ASSERT_EQ(server.WaitForLine("Debugging " + kDisplay + ".", ProgramStartAllowanceMs()), 0) << server.Output();
  ASSERT_TRUE(WaitForSettingsPipe(ProgramStartAllowanceMs()));
  // In debug mode the server answers on its pipe without any service being registered.
  EXPECT_EQ(QueryServiceState(), 0u);

  CaptureSettingsRecord record = BaselineCaptureRecord();
  // Changes one field, so the wait below can tell when the server has written the packet to
  // storage.
  record.beamDirection = 33;
  SettingsPacket packet = MakeSettingsPacket(record);
  ASSERT_TRUE(SendToSettingsPipe(&packet, sizeof packet));
  EXPECT_TRUE(WaitForStoredCapture([](const CaptureSettingsRecord& r) { return r.beamDirection == 33; }, 5000));

  ASSERT_TRUE(SendCtrlC(server.Id()));
  // The stop line must come after the banner line, which is at index 0.
  EXPECT_GE(server.WaitForLine("Stopping " + kDisplay + ".", 10000), 1) << server.Output();
  EXPECT_EQ(server.Wait(10000), 0u) << server.Output();
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\VXZLAPOProperties", 100));
}

}  // namespace

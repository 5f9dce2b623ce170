// The client program as a user runs it: each command's output and exit code
// against the running settings service, bad arguments included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "service_fixture.h"
#include "test_wait.h"

namespace {

// Upper limit in milliseconds for a client run and for the watcher's first line.
constexpr DWORD kRunMs = 30000;

struct ClientRun {
  std::string output;
  DWORD exitCode = 0;
};

// The usage and refusal checks below look in output for text the client prints to stderr, so these
// tests rely on output holding both streams.
ClientRun Client(const std::string& arguments) {
  ClientRun run;
  run.output = RunProgram(Quoted(ProgramFolder() + "access_client.exe") + " " + arguments, kRunMs, &run.exitCode);
  return run;
}

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

class AccessClient : public ::testing::Test {
 protected:
  // The service is set up once for the whole suite; if that fails, every test stops in SetUp with
  // the message.
  static void SetUpTestSuite() { s_ready = SetUpLoggedService(); }
  static void TearDownTestSuite() { TearDownLoggedService(); }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "the settings service does not run";
    // Each test starts from the baseline capture and render records, written straight to the
    // store.
    StoreRecordDirectly(BaselineCaptureRecord());
    StoreRecordDirectly(BaselineRenderRecord());
  }
  static bool s_ready;
};
bool AccessClient::s_ready;

}  // namespace

TEST_F(AccessClient, StatusShowsEveryEffect) {
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.arrix3 = capture.stillvox = 1;
  capture.beamDirection = -20;
  capture.features = 0x15;  // Stillvox, Arrix3, BeamSteering
  StoreRecordDirectly(capture);
  RenderSettingsRecord render = BaselineRenderRecord();
  render.features = 0x2;
  render.eqEnabled = 1;
  render.eqGains[0] = -6.5f;
  StoreRecordDirectly(render);
  ClientRun run = Client("status");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // Lines are matched with their padding, since Status pads each name to 16 characters; the
  // eq-gains line checks only the first two gains, -6.5 and then 0.0.
  for (const char* line : {"stillvox         available 1  value 1", "arrix2           available 0  value 0",
                           "arrix3           available 1  value 1", "wavecalm         available 0  value 0",
                           "beam             available 1  value -20", "render-stillvox  available 0  value 0",
                           "eq               available 1  value 1", "eq-gains         -6.5 0.0",
                           "voice            available 1", "directional      available 1",
                           "speakerphone     available 0", "filter           beam", "version          1"}) {
    EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
  }
}

TEST_F(AccessClient, SetStoresTheChangeOrReportsTheRefusal) {
  const struct {
    std::string arguments;
    DWORD exitCode;
    const char* says;
    // stored is null for a case that must be refused. The speakerphone filter is judged by the
    // capture record's wavecalm field.
    bool (*stored)(const CaptureSettingsRecord& c, const RenderSettingsRecord& r);
  } cases[] = {
      {"set stillvox on", 0, "stillvox set on", [](auto& c, auto&) { return c.stillvox == 1; }},
      {"set arrix3 on", 0, "arrix3 set on", [](auto& c, auto&) { return c.arrix3 == 1; }},
      {"set render-stillvox on", 0, "render-stillvox set on", [](auto&, auto& r) { return r.stillvox == 1; }},
      {"set eq on", 0, "eq set on", [](auto&, auto& r) { return r.eqEnabled == 1; }},
      {"set beam -72", 0, "beam set -72", [](auto& c, auto&) { return c.beamDirection == -72; }},
      {"set filter speakerphone", 0, "filter set speakerphone", [](auto& c, auto&) { return c.wavecalm == 1; }},
      {"set eq-gains 1 2 3 4 5 6 7 8 9 -10.5", 0, "eq-gains set",
       [](auto&, auto& r) { return r.eqGains[0] == 1.0f && r.eqGains[9] == -10.5f; }},
      {"set beam 73", 2, "beam 73 refused (VX_FAILURE)", nullptr},
  };
  // Each case resets both records, runs one set command, and checks its exit code and message. It
  // then polls up to 5000 ms for the stored records to show the change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    StoreRecordDirectly(BaselineCaptureRecord());
    StoreRecordDirectly(BaselineRenderRecord());
    ClientRun run = Client(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << run.output;
    if (!c.stored) continue;
    // Reads the render record on each poll of the capture record, so that a case can check both
    // records together.
    EXPECT_TRUE(WaitForStoredCapture(
        [&](const CaptureSettingsRecord& capture) {
          RenderSettingsRecord render;
          return ReadStoredRecord(&render) && c.stored(capture, render);
        },
        5000));
  }
}

// Only the Wavecalm feature is offered, so setting stillvox, the beam filter or a beam direction
// must each be refused with exit code 2.
TEST_F(AccessClient, FeatureNotOfferedIsRefused) {
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.features = CaptureFeature::Wavecalm;
  StoreRecordDirectly(capture);
  for (const char* arguments : {"set stillvox on", "set filter beam", "set beam 10"}) {
    SCOPED_TRACE(arguments);
    ClientRun run = Client(arguments);
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_TRUE(Has(run.output, "refused (VX_FAILURE)")) << run.output;
  }
}

// Each bad argument list must exit with 1 and print both its own message and the usage text.
// Afterwards stillvox must still read 0, which shows that no bad command wrote to the store.
TEST_F(AccessClient, BadArgumentsGiveUsageAndExitOne) {
  const struct {
    const char* arguments;
    const char* says;
  } cases[] = {
      {"", "no command"},
      {"frobnicate", "unknown command"},
      {"status now", "status takes no arguments"},
      {"set", "set needs an effect and a value"},
      {"set stillvox", "set needs an effect and a value"},
      {"set stillvox maybe", "a switch is on or off"},
      {"set stillvox on off", "set takes one value"},
      {"set loudness on", "unknown effect"},
      {"set beam 12x", "whole number of degrees"},
      {"set filter 2", "none, voice, beam or speakerphone"},
      {"set eq-gains 1 2 3", "eq-gains needs 10 gains"},
      {"set eq-gains 1 2 3 4 5 6 7 8 9 ten", "a gain is not a number"},
      {"watch 0", "watch takes 1 to 3600 seconds"},
      {"watch 5 6", "at most one number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ClientRun run = Client(c.arguments);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << run.output;
    EXPECT_TRUE(Has(run.output, "usage: access_client status")) << run.output;
  }
  CaptureSettingsRecord stored;
  ASSERT_TRUE(ReadStoredRecord(&stored));
  EXPECT_EQ(stored.stillvox, 0u) << "a bad command wrote";
}

// Starts a 10-second watch in a child process and waits for its first line before storing
// anything.
TEST_F(AccessClient, WatchPrintsTheReportsOfAChangeMadeElsewhere) {
  ChildProcess watcher;
  ASSERT_TRUE(watcher.Start(Quoted(ProgramFolder() + "access_client.exe") + " watch 10"));
  ASSERT_EQ(watcher.WaitForLine("watching for 10 s", kRunMs), 0);
  // The library's watchers in the other process may not be armed yet: store
  // a change for each of them until both have reported it.
  uint32_t nonce = 0;
  // from marks the first output line not yet examined, so each check looks only at lines printed
  // after the latest store.
  int from = 0;
  ASSERT_TRUE(RetryUntilSeen(
      [&] {
        from = static_cast<int>(watcher.Lines().size());
        CaptureSettingsRecord capture = BaselineCaptureRecord();
        // The nonce changes sysFxDisabled and the last EQ gain on every try, so each store is a
        // new change. The APODisabledChanged line carries the nonce, so it cannot match an earlier
        // try.
        capture.sysFxDisabled = ++nonce;
        StoreRecordDirectly(capture);
        RenderSettingsRecord render = BaselineRenderRecord();
        render.eqGains[9] = static_cast<float>(nonce);
        StoreRecordDirectly(render);
      },
      [&] {
        return watcher.WaitForLine("event APODisabledChanged " + std::to_string(nonce), 0, from) >= 0 &&
               watcher.WaitForLine("event EQValuesChanged 0", 0, from) >= 0;
      },
      5000))
      << watcher.Output();
  // Moving from past the lines of the first phase keeps their reports from satisfying the checks
  // below.
  from = static_cast<int>(watcher.Lines().size());
  ClientRun set = Client("set stillvox on");
  ASSERT_EQ(set.exitCode, 0u) << set.output;
  int filter = watcher.WaitForLine("event FilterChanged 1", 5000, from);
  int stillvox = watcher.WaitForLine("event StillvoxChanged 1", 5000, from);
  EXPECT_GE(filter, 0) << watcher.Output();
  // FilterChanged must appear before StillvoxChanged in the watcher's output.
  EXPECT_GT(stillvox, filter) << watcher.Output();
  EXPECT_GE(watcher.WaitForLine("event EQValuesChanged 0", 5000, from), 0) << watcher.Output();
  // The watch ends by itself after its 10 seconds, and the child must then exit with code 0.
  EXPECT_GE(watcher.WaitForLine("watch ended", 30000), 0) << watcher.Output();
  EXPECT_EQ(watcher.Wait(10000), 0u);
}

// Without the service nothing is offered and the filter is unknown, while
// the stored values still read.
TEST(AccessClientWithoutService, StatusOffersNothingButReadsTheRecord) {
  // The service is removed first, while the record is written straight to the store, so the stored
  // stillvox value of 1 can still be read without the service.
  DeleteServiceIfPresent();
  CaptureSettingsRecord capture = BaselineCaptureRecord();
  capture.stillvox = 1;
  StoreRecordDirectly(capture);
  StoreRecordDirectly(BaselineRenderRecord());
  ClientRun run = Client("status");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  for (const char* line : {"stillvox         available 0  value 1", "voice            available 0",
                           "filter           unknown (VX_FAILURE)", "version          0"}) {
    EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
  }
  ClientRun set = Client("set stillvox off");
  EXPECT_EQ(set.exitCode, 2u) << set.output;
}

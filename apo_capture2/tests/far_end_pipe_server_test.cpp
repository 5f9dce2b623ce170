/*
 * These tests drive a CVXFarEndPipeServer from FarEndTestClient connections. The fixture starts
 * the server for a 48 kHz session with delays of 150 and 900. Each test connects, sends a header
 * and float blocks, then checks the answers, the server's counters and the CVXVoiceEngine fields
 * the server sets. Also covered: refused headers, malformed and stalled clients, restarts, the
 * single pipe instance, clients in another process, the pipe's DACL, and the bounding of far-end
 * samples.
 */
#include "far_end_pipe_server.h"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "far_end_pipe.h"
#include "far_end_test_client.h"
#include "test_wait.h"
#include "voice_engine.h"

namespace {

// Sine with a step of 0.05 radians per sample. Passing phase = 480 * i makes consecutive blocks
// continue one tone.
std::vector<float> Tone(size_t n, float amplitude = 0.3f, size_t phase = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(0.05f * static_cast<float>(i + phase));
  return v;
}

class FarEndPipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The near format requests and the session's delays are set before Start, so a served client
    // sees them. The delays of 150 and 900 are read back from the echo channels later.
    engine.nearRateRequest.store(48000);
    engine.nearChannelsRequest.store(2);
    session.engine = &engine;
    session.sampleRate = 48000;
    session.echoDelayLeft = 150;
    session.echoDelayRight = 900;
    ASSERT_TRUE(server.Start(session));
  }

  // A client that follows the rules: header at the capture rate, then a few
  // blocks, each answered with at most as many samples and at least one.
  void ExpectServed(FarEndTestClient& client, int blocks = 5) {
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.SendHeader(48000));
    for (int i = 0; i < blocks; ++i) {
      std::vector<float> answer;
      const int got = client.Exchange(Tone(480, 0.3f, 480u * i), &answer);
      // Each answer holds at least one sample and at most the block's 480.
      ASSERT_GE(got, 1) << "block " << i;
      ASSERT_LE(got, 480) << "block " << i;
    }
  }

  CVXVoiceEngine engine;
  CVXFarEndPipeServer server;
  CVXFarEndPipeServer::Session session;
};

}  // namespace

TEST_F(FarEndPipeServerTest, AcceptedHeaderStartsEchoCancellation) {
  FarEndTestClient client;
  ExpectServed(client);
  EXPECT_NE(engine.EchoLeft(), nullptr);
  EXPECT_NE(engine.EchoRight(), nullptr);
  EXPECT_EQ(engine.farEndActive.load(), 1);
  EXPECT_EQ(engine.farRateRequest.load(), 48000);
  EXPECT_EQ(engine.farChannelsRequest.load(), 1);
  EXPECT_EQ(engine.echoEnabled.load(), 1);
  // The echo channels take their delays from the session, not from any measurement.
  EXPECT_EQ(engine.EchoLeft()->delay.load(), 150) << "the restored delays seed the channels";
  EXPECT_EQ(engine.EchoRight()->delay.load(), 900);
  // The counter is polled with WaitUntil rather than read once.
  EXPECT_TRUE(WaitUntil([&] { return server.BlocksAnswered() == 5u; }));
}

TEST_F(FarEndPipeServerTest, AnswerDuringCalibrationIsTheProbeNotTheBlock) {
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000));
  bool differs = false;
  // The loop stops at the first block whose answer differs anywhere from what was sent, trying at
  // most 20 blocks.
  for (int i = 0; i < 20 && !differs; ++i) {
    const std::vector<float> block = Tone(480, 0.3f, 480u * i);
    std::vector<float> answer;
    ASSERT_GE(client.Exchange(block, &answer), 1);
    for (size_t k = 0; k < answer.size(); ++k) differs |= answer[k] != block[k];
  }
  EXPECT_TRUE(differs) << "while the delay is measured the speakers play the probe";
}

struct RefusedHeader {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Builds the header's bytes and then resizes them to `size`. Resizing to 8 cuts the header short;
// a larger size pads it with zeros.
std::vector<uint8_t> HeaderBytes(uint32_t magic, int rate, int channels, size_t size = 12) {
  FarEndPipeHeader h{magic, rate, channels};
  std::vector<uint8_t> b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  b.resize(size);
  return b;
}

TEST_F(FarEndPipeServerTest, RefusedHeaderGetsOneBlockBackUnchangedThenTheNextClientIsServed) {
  const RefusedHeader cases[] = {
      {"other rate", HeaderBytes(VX_PACKET_MAGIC, 44100, 1)},
      {"settings magic", HeaderBytes(VX_FILTERS_MAGIC, 48000, 1)},
      {"short header", HeaderBytes(VX_PACKET_MAGIC, 48000, 1, 8)},
  };
  for (const auto& c : cases) {
    FarEndTestClient client;
    ASSERT_TRUE(client.Open()) << c.name;
    ASSERT_TRUE(client.Send(c.bytes.data(), static_cast<DWORD>(c.bytes.size()))) << c.name;
    Sleep(50);  // the header arrives alone, as a client sends it
    const std::vector<float> block = Tone(480);
    std::vector<float> answer;
    // A refused client still gets its one block back whole before the server closes its end.
    ASSERT_EQ(client.Exchange(block, &answer), 480) << c.name;
    EXPECT_EQ(answer, block) << c.name;
    EXPECT_TRUE(client.ServerClosed()) << c.name;
    EXPECT_EQ(engine.EchoLeft(), nullptr) << c.name << ": no echo cancellation for a refused far end";
  }
  FarEndTestClient good;
  ExpectServed(good);
  EXPECT_NE(engine.EchoLeft(), nullptr);
  // Every refused case counts once, and the good client after them is not counted.
  EXPECT_EQ(server.ClientsRefused(), 3u);
}

TEST_F(FarEndPipeServerTest, AcceptedHeaderOfSixChannelsKeepsTheFarFormat) {
  // The far rate is preset so the test can see that a six-channel header leaves it at 44100. The
  // header is still accepted, and the echo channels are still created.
  engine.farRateRequest.store(44100);
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000, 6));
  std::vector<float> answer;
  ASSERT_GE(client.Exchange(Tone(480), &answer), 1);
  EXPECT_NE(engine.EchoLeft(), nullptr);
  EXPECT_EQ(engine.farRateRequest.load(), 44100);
  EXPECT_EQ(engine.farChannelsRequest.load(), 1);
}

TEST_F(FarEndPipeServerTest, ClientThatLeavesAndReturnsIsServedAgain) {
  {
    FarEndTestClient first;
    ExpectServed(first);
  }
  // Kept only for the pointer comparison below; it is not dereferenced.
  const CVXEchoChannel* firstLeft = engine.EchoLeft();
  FarEndTestClient second;
  ExpectServed(second);
  EXPECT_NE(engine.EchoLeft(), firstLeft) << "a new far end calibrates afresh";
  EXPECT_TRUE(WaitUntil([&] { return server.ClientsServed() >= 1; }));
  EXPECT_EQ(server.ClientsRefused(), 0u);
}

TEST_F(FarEndPipeServerTest, MalformedBlocksDropTheClientAndTheNextIsServed) {
  const struct {
    const char* name;
    size_t bytes;
  } cases[] = {{"longer than the buffer", 20000}, {"part of a sample", 6}, {"two bytes", 2}};
  for (const auto& c : cases) {
    FarEndTestClient client;
    ASSERT_TRUE(client.Open()) << c.name;
    ASSERT_TRUE(client.SendHeader(48000)) << c.name;
    std::vector<uint8_t> junk(c.bytes, 0x3e);
    // Cleared before the junk is sent, so the check after it shows that nothing from the junk set
    // it again.
    engine.farEndActive.store(0);
    client.Send(junk.data(), static_cast<DWORD>(junk.size()));
    EXPECT_TRUE(client.ServerClosed()) << c.name;
    EXPECT_EQ(engine.farEndActive.load(), 0) << c.name << ": no sample of it reached the engine";
    FarEndTestClient good;
    ExpectServed(good, 2);
  }
}

TEST_F(FarEndPipeServerTest, StalledClientIsDroppedAndTheNextIsServed) {
  const struct {
    const char* name;
    size_t headerBytes;
  } cases[] = {{"silent", 0}, {"header cut short", 5}};
  for (const auto& c : cases) {
    FarEndTestClient stalled;
    ASSERT_TRUE(stalled.Open()) << c.name;
    const std::vector<uint8_t> h = HeaderBytes(VX_PACKET_MAGIC, 48000, 1, c.headerBytes);
    // A size of 0 gives an empty vector, so the silent case sends nothing at all.
    if (!h.empty()) {
      ASSERT_TRUE(stalled.Send(h.data(), static_cast<DWORD>(h.size())));
    }
    EXPECT_TRUE(stalled.ServerClosed(kFarEndPipeTimeoutMs * 3)) << c.name;
    FarEndTestClient good;
    ExpectServed(good, 2);
  }
}

TEST_F(FarEndPipeServerTest, RandomMessagesLeaveTheServerServingSeeded) {
  std::mt19937 rng(7031);
  for (int i = 0; i < 12; ++i) {
    FarEndTestClient client;
    ASSERT_TRUE(client.Open()) << i;
    // Sometimes a good header first, so that random blocks reach the engine.
    if (rng() % 2 == 0) {
      ASSERT_TRUE(client.SendHeader(48000));
    }
    // One to four messages, each of 0 to 5999 random bytes.
    const int messages = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < messages; ++m) {
      std::vector<uint8_t> bytes(rng() % 6000);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      if (!client.Send(bytes.data(), static_cast<DWORD>(bytes.size()))) break;
      std::vector<uint8_t> answer(bytes.size() + 1);
      // Drains any answer within 200 ms; the result is ignored, because the test only asks that
      // the server keeps serving.
      client.Receive(answer.data(), static_cast<DWORD>(answer.size()), 200);
    }
  }
  FarEndTestClient good;
  // Twenty blocks afterwards show the server still working normally; the last answer must be
  // finite and within full scale.
  ExpectServed(good, 20);
  std::vector<float> answer;
  ASSERT_GE(good.Exchange(Tone(480), &answer), 1);
  for (float v : answer) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
}

TEST_F(FarEndPipeServerTest, ListenOnlyConsumesBlocksAndAnswersNothing) {
  server.Stop();
  session.listenOnly = true;
  ASSERT_TRUE(server.Start(session));
  FarEndTestClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.SendHeader(48000));
  // Blocks are sent without reading, since a listen-only server sends nothing back.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Send(Tone(480).data(), 480 * sizeof(float)));
  EXPECT_TRUE(WaitUntil([&] { return engine.farEndActive.load() == 1; }));
  std::vector<float> answer(480);
  // Nothing arrives within 300 ms, so Receive reports -1.
  EXPECT_EQ(client.Receive(answer.data(), 480 * sizeof(float), 300), -1);
  EXPECT_EQ(server.BlocksAnswered(), 0u);
}

TEST_F(FarEndPipeServerTest, StopEndsAWaitingThreadPromptly) {
  FarEndTestClient client;
  ExpectServed(client, 1);
  // A pending read must end within 500 ms of Stop.
  const ULONGLONG before = GetTickCount64();
  server.Stop();
  EXPECT_LT(GetTickCount64() - before, 500u) << "the pending read is cancelled, not waited out";
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(client.ServerClosed());
  const ULONGLONG again = GetTickCount64();
  // A restart with no client connected must stop just as quickly.
  ASSERT_TRUE(server.Start(session));
  server.Stop();
  EXPECT_LT(GetTickCount64() - again, 500u) << "no client: the connect wait ends at once";
}

TEST_F(FarEndPipeServerTest, RestartWhileRunningJoinsTheOldThreadFirst) {
  FarEndTestClient client;
  ExpectServed(client, 1);
  // Start on a running server must succeed, which needs the old thread to have given up the pipe's
  // single instance.
  ASSERT_TRUE(server.Start(session)) << "the old thread has let the single instance go";
  EXPECT_TRUE(server.Running());
  EXPECT_TRUE(client.ServerClosed());
  FarEndTestClient next;
  ExpectServed(next);
}

TEST_F(FarEndPipeServerTest, SecondServerInTheProcessCannotTakeThePipe) {
  CVXVoiceEngine otherEngine;
  CVXFarEndPipeServer other;
  CVXFarEndPipeServer::Session s = session;
  s.engine = &otherEngine;
  // Fails while the first server holds the pipe, and succeeds once that server has stopped.
  EXPECT_FALSE(other.Start(s));
  EXPECT_FALSE(other.Running());
  server.Stop();
  EXPECT_TRUE(other.Start(s));
}

TEST_F(FarEndPipeServerTest, ClientInAnotherProcessIsRefused) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring peer = path;
  // The peer executable is expected in the same directory as this test binary.
  peer = peer.substr(0, peer.find_last_of(L'\\') + 1) + L"far_end_peer.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + peer + L"\"";
  ASSERT_TRUE(CreateProcessW(peer.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The peer waits up to 5000 ms to open and 2000 ms for an answer, so 20 s covers both.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Exit code 2 means the peer opened the pipe and sent its header but got no answer.
  EXPECT_EQ(code, 2u) << "opened, then dropped without an answer";
  EXPECT_EQ(engine.EchoLeft(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return server.ClientsRefused() == 1; }));
  FarEndTestClient good;
  ExpectServed(good, 2);
}

TEST(FarEndPipeAccess, ProtectedDaclOfTheSystemAndThisUser) {
  HANDLE pipe = CreateFarEndPipe();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "no inherited entry can widen it";
  // Whom it admits: exactly the system and the user this process runs as,
  // each with every right.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // TOKEN_USER is variable-length; 256 aligned bytes hold the structure and its SID.
  alignas(TOKEN_USER) BYTE user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  // The loop below compares entry i with admitted[i], so the DACL must list the system account
  // before the user.
  const PSID admitted[] = {system, reinterpret_cast<TOKEN_USER*>(user)->User.Sid};
  ASSERT_EQ(dacl->AceCount, 2) << "no entry for Everyone or anonymous";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_TRUE(EqualSid(&ace->SidStart, admitted[i])) << "entry " << i;
    // Either the GENERIC_ALL bit or every bit of FILE_ALL_ACCESS counts as full rights.
    const bool all = (ace->Mask & GENERIC_ALL) != 0 || (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    EXPECT_TRUE(all) << "entry " << i << " mask " << ace->Mask;
  }
  LocalFree(sd);
  // While the first handle is open, a second creation fails, which shows the pipe allows only one
  // instance.
  EXPECT_EQ(CreateFarEndPipe(), INVALID_HANDLE_VALUE) << "one instance, first instance only";
  CloseHandle(pipe);
}

TEST(BoundFarEndSamples, WhatNoSpeakerPlaysIsBroughtWithinFullScale) {
  float v[] = {0.5f, -0.25f, 1.0f, 1.5f, -3.0f, INFINITY, -INFINITY, NAN, 1e30f};
  BoundFarEndSamples(v, 9);
  // Values past full scale clamp to plus or minus 1, and 1e30 becomes 1. Infinities and NaN become
  // 0.
  const float expected[] = {0.5f, -0.25f, 1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], expected[i]) << i;
}

#include "far_end_pipe_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "far_end_test_server.h"
#include "test_wait.h"

namespace {

using Outcome = CVXFarEndPipeClient::Outcome;

constexpr DWORD kWaitMs = 10;
// For steps that must not miss their answer on a loaded machine.
constexpr DWORD kPatientMs = 2000;

std::vector<float> Ramp(int n, float offset = 0.0f) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = offset + static_cast<float>(i) / static_cast<float>(n);
  }
  return x;
}

std::vector<float> AnswerOf(const CVXFarEndPipeClient& client) {
  return std::vector<float>(client.Answer(), client.Answer() + client.AnswerSamples());
}

TEST(FarEndPipeClient, WithoutAServerNothingIsSent) {
  CVXFarEndPipeClient client;
  const std::vector<float> block = Ramp(480);
  EXPECT_EQ(client.Exchange(48000, block.data(), 480, true, kWaitMs), Outcome::NotSent);
  EXPECT_FALSE(client.IsOpen());
}

TEST(FarEndPipeClient, SendsItsHeaderOnceThenBlocksAndReadsTheAnswers) {
  FarEndTestServer server([](const std::vector<float>& block) {
    std::vector<float> reply = block;
    for (float& v : reply) v *= 0.5f;
    return reply;
  });
  CVXFarEndPipeClient client;
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> block = Ramp(441, static_cast<float>(i));
    ASSERT_EQ(client.Exchange(44100, block.data(), 441, true, kPatientMs), Outcome::Answered);
    std::vector<float> half = block;
    for (float& v : half) v *= 0.5f;
    EXPECT_EQ(AnswerOf(client), half);
  }
  const std::vector<FarEndPipeHeader> headers = server.Headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].magic, VX_PACKET_MAGIC);
  EXPECT_EQ(headers[0].sampleRate, 44100);
  EXPECT_EQ(headers[0].channels, 1);
}

// Everything a server received, in order, and how many reads brought it.
class RecordingServer {
 public:
  RecordingServer()
      : server([this](const std::vector<float>& block) {
          std::lock_guard<std::mutex> guard(lock);
          received.insert(received.end(), block.begin(), block.end());
          return FarEndTestServer::Negate(block);
        }) {}
  std::vector<float> Received() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }
  FarEndTestServer server;

 private:
  std::mutex lock;
  std::vector<float> received;
};

// Once the capture side answers again the client connects anew, with a
// header of its own, and gets its block's answer.
void ExpectAnsweredOnASecondConnection(CVXFarEndPipeClient& client, FarEndTestServer& capture,
                                       const std::vector<float>& block) {
  // The server makes its pipe again once it has seen the last client go.
  ASSERT_TRUE(WaitUntil(
      [&] { return client.Exchange(48000, block.data(), 480, true, kPatientMs) == Outcome::Answered; }));
  EXPECT_EQ(AnswerOf(client), FarEndTestServer::Negate(block));
  EXPECT_EQ(capture.Headers().size(), 2u);
}

// A late answer is waited for once. Later buffers return at once, their
// blocks held back, however long their budget; when the answer has come it
// is dropped, the held blocks go out in front of the next one on the same
// connection, and that buffer gets its own block's answer.
TEST(FarEndPipeClient, ALateAnswerIsDroppedAndTheHeldBlocksGoOutInFrontOfTheNext) {
  RecordingServer capture;
  capture.server.HoldReplies();
  CVXFarEndPipeClient client;
  std::vector<float> sent = Ramp(480);
  EXPECT_EQ(client.Exchange(48000, sent.data(), 480, true, 20), Outcome::Sent);
  EXPECT_TRUE(client.AnswerDue());
  for (int b = 1; b <= 3; ++b) {
    const std::vector<float> block = Ramp(480, static_cast<float>(b));
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(client.Exchange(48000, block.data(), 480, true, kPatientMs), Outcome::Held);
    // Far below the budget: a held block does not wait at all.
    EXPECT_LT(GetTickCount64() - start, kPatientMs / 2);
    sent.insert(sent.end(), block.begin(), block.end());
  }
  capture.server.ReleaseReplies();

  Outcome outcome = Outcome::Held;
  std::vector<float> last;
  for (int b = 4; b < 100 && outcome == Outcome::Held; ++b) {
    Sleep(5);
    last = Ramp(480, static_cast<float>(b));
    outcome = client.Exchange(48000, last.data(), 480, true, kPatientMs);
    sent.insert(sent.end(), last.begin(), last.end());
  }
  ASSERT_EQ(outcome, Outcome::Answered);
  EXPECT_EQ(AnswerOf(client), FarEndTestServer::Negate(last));
  EXPECT_EQ(capture.Received(), sent);
  EXPECT_EQ(capture.server.Headers().size(), 1u);
}

// A server that stays silent for longer than one send can carry is left:
// the pipe is closed, and the next exchange starts over with a header.
TEST(FarEndPipeClient, AServerSilentForLongerThanTheHoldIsLeft) {
  FarEndTestServer capture(FarEndTestServer::Negate);
  capture.HoldReplies();
  CVXFarEndPipeClient client;
  const std::vector<float> block = Ramp(480);
  ASSERT_EQ(client.Exchange(48000, block.data(), 480, true, 20), Outcome::Sent);
  int heldBlocks = 0;
  Outcome outcome = client.Exchange(48000, block.data(), 480, true, kPatientMs);
  for (; outcome == Outcome::Held && heldBlocks < 100; ++heldBlocks) {
    outcome = client.Exchange(48000, block.data(), 480, true, kPatientMs);
  }
  EXPECT_EQ(outcome, Outcome::NotSent);
  EXPECT_FALSE(client.IsOpen());
  // Blocks are held while they and one more fit one send.
  EXPECT_LE((heldBlocks + 1) * 480, static_cast<int>(kFarEndMaxBlockSamples));
  EXPECT_GT((heldBlocks + 2) * 480, static_cast<int>(kFarEndMaxBlockSamples));
  capture.ReleaseReplies();
  ExpectAnsweredOnASecondConnection(client, capture, block);
}

// Cancels that do not end at once, for the scope.
class StalledCancels {
 public:
  StalledCancels() { CVXFarEndPipeClient::TestStallCancels(true); }
  ~StalledCancels() { CVXFarEndPipeClient::TestStallCancels(false); }
  StalledCancels(const StalledCancels&) = delete;
  StalledCancels& operator=(const StalledCancels&) = delete;
};

// The hold overflows while the late answer's read is still pending and its
// cancel does not end: the call that gives the pipe up returns within its
// budget, leaving that read its buffer, and the client connects again once
// the read is over.
TEST(FarEndPipeClient, ACancelThatDoesNotEndInTimeHoldsNoCallPastItsBudget) {
  FarEndTestServer capture(FarEndTestServer::Negate);
  capture.HoldReplies();
  const std::vector<float> block = Ramp(480);
  CVXFarEndPipeClient client;
  std::atomic<bool> closed{false};
  ULONGLONG longestMs = 0;
  std::thread render;
  {
    StalledCancels stalled;
    ASSERT_EQ(client.Exchange(48000, block.data(), 480, true, 20), Outcome::Sent);
    render = std::thread([&] {
      for (Outcome outcome = Outcome::Held; outcome == Outcome::Held;) {
        const ULONGLONG start = GetTickCount64();
        outcome = client.Exchange(48000, block.data(), 480, true, kWaitMs);
        longestMs = std::max(longestMs, GetTickCount64() - start);
      }
      closed.store(true);
    });
    // Only once this wait is over can a read that was never cancelled end.
    EXPECT_TRUE(WaitUntil([&] { return closed.load(); })) << "the call waited for the capture side";
    capture.ReleaseReplies();
    render.join();
  }
  EXPECT_FALSE(client.IsOpen());
  // Generous for a loaded machine; a call that waits for the capture side
  // takes until it is released.
  EXPECT_LT(longestMs, 50 * kWaitMs);
  ExpectAnsweredOnASecondConnection(client, capture, block);
}

TEST(FarEndPipeClient, AServerThatGoesAwayClosesThePipe) {
  CVXFarEndPipeClient client;
  const std::vector<float> block = Ramp(480);
  {
    FarEndTestServer server(FarEndTestServer::Echo);
    ASSERT_EQ(client.Exchange(48000, block.data(), 480, true, kPatientMs), Outcome::Answered);
  }
  EXPECT_NE(client.Exchange(48000, block.data(), 480, true, kWaitMs), Outcome::Answered);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Exchange(48000, block.data(), 480, true, kWaitMs), Outcome::NotSent);
}

}  // namespace

#include "far_end_pipe_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "far_end_test_server.h"

namespace {

using Outcome = CVXFarEndPipeClient::Outcome;

constexpr DWORD kWaitMs = 40;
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

struct PeriodCase {
  UINT32 frames;
  int rate;
  DWORD ms;
};

// The time limit is four of the buffer's periods, in whole milliseconds.
TEST(FarEndPipeClient, ABufferWaitsAtMostFourPeriods) {
  const PeriodCase cases[] = {{480, 48000, 40}, {441, 44100, 40}, {960, 48000, 80}, {4096, 8000, 2048},
                              {479, 48000, 39}, {1, 48000, 1},    {480, 0, 1}};
  for (const PeriodCase& c : cases) {
    EXPECT_EQ(CVXFarEndPipeClient::WaitMs(c.frames, c.rate), c.ms) << c.frames << " frames at " << c.rate;
  }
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

// A server that takes the block and does not answer in time costs the
// exchange its time limit, and the pipe is closed; the next exchange starts
// over with a header.
TEST(FarEndPipeClient, AnAnswerThatDoesNotComeInTimeClosesThePipe) {
  FarEndTestServer server(FarEndTestServer::Negate);
  server.HoldReplies();
  CVXFarEndPipeClient client;
  const std::vector<float> first = Ramp(480);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(client.Exchange(48000, first.data(), 480, true, kWaitMs), Outcome::Sent);
  // Generous: a loaded machine may be late waking the thread, never seconds.
  EXPECT_LT(GetTickCount64() - start, 1000u);
  EXPECT_FALSE(client.IsOpen());
  server.ReleaseReplies();

  const std::vector<float> block = Ramp(480, 5.0f);
  Outcome outcome = Outcome::NotSent;
  for (int tries = 0; tries < 100 && outcome == Outcome::NotSent; ++tries) {
    Sleep(2);
    outcome = client.Exchange(48000, block.data(), 480, true, kPatientMs);
  }
  ASSERT_EQ(outcome, Outcome::Answered);
  std::vector<float> negated = block;
  for (float& v : negated) v = -v;
  EXPECT_EQ(AnswerOf(client), negated);
  EXPECT_EQ(server.Headers().size(), 2u);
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

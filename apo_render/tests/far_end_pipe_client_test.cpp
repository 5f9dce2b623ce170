#include "far_end_pipe_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "far_end_test_server.h"

namespace {

constexpr DWORD kPeriodMs = 10;

std::vector<float> Ramp(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = static_cast<float>(i) / static_cast<float>(n);
  }
  return x;
}

TEST(FarEndPipeClient, WithoutAServerTheOpenFailsAtOnce) {
  CVXFarEndPipeClient client;
  EXPECT_FALSE(client.Open(48000, kPeriodMs));
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Read(nullptr, 0, kPeriodMs), -1);
}

TEST(FarEndPipeClient, SendsItsHeaderOnceThenBlocksAndReadsTheAnswers) {
  FarEndTestServer server([](const std::vector<float>& block) {
    std::vector<float> reply = block;
    for (float& v : reply) v *= 0.5f;
    return reply;
  });
  CVXFarEndPipeClient client;
  ASSERT_TRUE(client.Open(44100, kPeriodMs));
  const std::vector<float> block = Ramp(441);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Write(block.data(), 441 * 4, kPeriodMs));
    std::vector<float> answer(441, -1.0f);
    ASSERT_EQ(client.Read(answer.data(), 441 * 4, 1000), 441 * 4);
    EXPECT_EQ(answer[440], block[440] * 0.5f);
  }
  const std::vector<FarEndPipeHeader> headers = server.Headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].magic, VX_PACKET_MAGIC);
  EXPECT_EQ(headers[0].sampleRate, 44100);
  EXPECT_EQ(headers[0].channels, 1);
}

// A server that takes the block and never answers costs the reader its time
// limit, and the pipe is closed; once a server answers again, a new open
// starts over with a header.
TEST(FarEndPipeClient, AnAnswerThatDoesNotComeClosesThePipeAfterTheTimeLimit) {
  CVXFarEndPipeClient client;
  const std::vector<float> block = Ramp(480);
  std::vector<float> answer(480);
  {
    FarEndTestServer stalled([](const std::vector<float>&) { return std::vector<float>(); });
    ASSERT_TRUE(client.Open(48000, kPeriodMs));
    ASSERT_TRUE(client.Write(block.data(), 480 * 4, kPeriodMs));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(client.Read(answer.data(), 480 * 4, kPeriodMs), -1);
    // Generous: a loaded machine may be late waking the thread, never seconds.
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_FALSE(client.IsOpen());
  }
  FarEndTestServer server(FarEndTestServer::Echo);
  ASSERT_TRUE(client.Open(48000, kPeriodMs));
  ASSERT_TRUE(client.Write(block.data(), 480 * 4, kPeriodMs));
  EXPECT_EQ(client.Read(answer.data(), 480 * 4, 1000), 480 * 4);
  EXPECT_EQ(answer, block);
  EXPECT_EQ(server.Headers().size(), 1u);
}

TEST(FarEndPipeClient, AServerThatGoesAwayClosesThePipe) {
  CVXFarEndPipeClient client;
  {
    FarEndTestServer server(FarEndTestServer::Echo);
    ASSERT_TRUE(client.Open(48000, kPeriodMs));
  }
  const std::vector<float> block = Ramp(480);
  std::vector<float> answer(480);
  const bool written = client.Write(block.data(), 480 * 4, kPeriodMs);
  EXPECT_TRUE(!written || client.Read(answer.data(), 480 * 4, kPeriodMs) == -1);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_FALSE(client.Open(48000, kPeriodMs));
}

}  // namespace

#include "echo_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "emulated_x86.h"
#include "rt_platform.h"
#include "signals.h"

namespace {

constexpr int kRate = 8000;
constexpr int kBlock = 80;

// Waits up to 30 s for the channel's delay thread to end calibration.
bool AwaitCalibration(const CVXEchoChannel& channel) {
  for (int waited = 0; waited < 30000; waited += 2) {
    if (channel.calibrating.load() == 0) {
      return true;
    }
    vxrt::SleepMs(2);
  }
  return false;
}

void AwaitTurn(const std::atomic<int>& counter, int value) {
  while (counter.load(std::memory_order_acquire) < value) {
    std::this_thread::yield();
  }
}

// The speaker and the microphone on their own threads around a channel
// whose worker and delay threads are real: the pipe thread plays a block,
// the real-time thread hears it `delay` samples later. Through calibration
// the two alternate strictly, so the measured delay is exact; afterwards
// both run free.
TEST(EchoChannelThreadTest, RealThreadsCalibrateAndCancel) {
  VX_SKIP_UNDER_X86_EMULATION();
  const int delay = 400;
  const int lockStepBlocks = 75;  // beyond the 4218-sample capture
  const int freeBlocks = 150;
  const int totalBlocks = lockStepBlocks + freeBlocks;
  auto* channel = new CVXEchoChannel(kRate, -1, 1, 1, 16, 1, 0);
  channel->highPassMic = 0;
  channel->StartWorker();
  channel->delayOffset = -8;
  const std::vector<float> farEnd = vxscene::Noise(totalBlocks * kBlock, 4000.0, 5);
  std::vector<float> played(static_cast<size_t>(totalBlocks * kBlock), 0.0f);
  std::atomic<int> playedBlocks{0};
  std::atomic<int> heardBlocks{0};
  std::thread pipe([&] {
    for (int k = 0; k < totalBlocks; ++k) {
      if (k < lockStepBlocks) {
        AwaitTurn(heardBlocks, k);
      } else {
        vxrt::SleepMs(1);
      }
      channel->PushFarEnd(farEnd.data() + k * kBlock, kBlock);
      const int got = channel->PullFarEnd(played.data() + k * kBlock, kBlock);
      EXPECT_EQ(got, kBlock);
      playedBlocks.store(k + 1, std::memory_order_release);
    }
  });
  std::vector<float> mic(kBlock);
  std::vector<float> out(2 * kBlock);
  vxscene::Xorshift noise(9);
  long produced = 0;
  bool finite = true;
  for (int k = 0; k < totalBlocks; ++k) {
    if (k < lockStepBlocks) {
      AwaitTurn(playedBlocks, k + 1);
    } else {
      vxrt::SleepMs(1);
    }
    const int available = playedBlocks.load(std::memory_order_acquire) * kBlock;
    for (int i = 0; i < kBlock; ++i) {
      const int t = k * kBlock + i - delay;
      const float echo = t >= 0 && t < available ? 0.4f * played[static_cast<size_t>(t)] : 0.0f;
      mic[static_cast<size_t>(i)] = echo + static_cast<float>(noise.Unit() - 0.5) * 20.0f;
    }
    channel->PushNearEnd(mic.data(), kBlock);
    const int got = channel->PullNearEnd(out.data(), 2 * kBlock);
    for (int i = 0; i < got; ++i) {
      finite = finite && std::isfinite(out[static_cast<size_t>(i)]);
    }
    if (k >= lockStepBlocks) {
      produced += got;
    }
    heardBlocks.store(k + 1, std::memory_order_release);
    if (k + 1 == lockStepBlocks) {
      EXPECT_TRUE(AwaitCalibration(*channel));
    }
  }
  pipe.join();
  EXPECT_EQ(channel->delay, delay - 8);
  EXPECT_TRUE(finite);
  // The worker keeps up with the free-running ends.
  EXPECT_GT(produced, 0);
  delete channel;
}

// Destruction while the delay thread measures, while the farEnd end still feeds
// the probe, and while the worker cancels: no thread may outlive the
// channel's storage.
TEST(EchoChannelThreadTest, DestroyDuringCalibration) {
  VX_SKIP_UNDER_X86_EMULATION();
  std::vector<float> block(kBlock, 0.0f);
  vxscene::Xorshift noise(3);
  for (int round = 0; round < 12; ++round) {
    auto* channel = new CVXEchoChannel(kRate, -1, 1, 1, 16, 1, 0);
    channel->StartWorker();
    channel->delayOffset = -8;
    channel->PushNearEnd(block.data(), kBlock);
    // The farEnd end lags: the probe is still playing when the capture is full.
    const int farBlocks = round % 3 == 0 ? 20 : 60;
    const int nearBlocks = 53 + round % 4;
    for (int k = 0; k < farBlocks; ++k) {
      channel->PushFarEnd(block.data(), kBlock);
      channel->PullFarEnd(block.data(), kBlock);
    }
    for (int k = 0; k < nearBlocks; ++k) {
      for (float& v : block) {
        v = static_cast<float>(noise.Unit() - 0.5) * 2000.0f;
      }
      channel->PushNearEnd(block.data(), kBlock);
      channel->PullNearEnd(block.data(), kBlock);
    }
    EXPECT_EQ(channel->delayThreadStarted, 1);
    if (round % 2 == 1) {
      channel->PushFarEnd(block.data(), kBlock);
      channel->PullFarEnd(block.data(), kBlock);
      if (round % 4 == 3 && AwaitCalibration(*channel)) {
        // Give the worker something to cancel as it is stopped.
        channel->PushFarEnd(block.data(), kBlock);
        channel->PushNearEnd(block.data(), kBlock);
      }
    }
    delete channel;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "emulated_x86.h"
#include "signals.h"
#include "voice_engine.h"

namespace {

// The real-time thread runs the near end while the pipe thread feeds the
// far end and keeps replacing the echo channels, and a settings thread
// flips switches: no channel may be freed under the near end, and every
// buffer stays in bounds and finite.
TEST(VoiceEngineThreadTest, EchoChannelsAreReplacedUnderARunningNearEnd) {
  VX_SKIP_UNDER_X86_EMULATION();
  constexpr int kRate = 16000;
  constexpr int kFrames = kRate / 100;
  constexpr int kNearCalls = 200;
  constexpr int kReplacements = 8;
  CVXVoiceEngine engine;
  engine.nearChannelsRequest = 2;
  engine.nearRateRequest = kRate;
  engine.farChannelsRequest = 2;
  engine.farRateRequest = kRate;
  engine.CreateEchoChannels(1);
  std::atomic<bool> done{false};
  std::atomic<int> replaced{0};
  std::atomic<bool> farInBounds{true};

  std::thread pipe([&] {
    const std::vector<float> farSignal = vxscene::Noise(2 * kFrames, 3000.0, 3);
    std::vector<float> buffer;
    for (int k = 0; !done.load(); ++k) {
      buffer = farSignal;
      const int n = engine.ProcessFarEnd(buffer.data(), buffer.data(), 2 * kFrames);
      farInBounds = farInBounds && n >= 0 && n <= 2 * kFrames;
      if (k % 3 == 2) {
        engine.CreateEchoChannels(1);
        replaced.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread settings([&] {
    for (int k = 0; !done.load(); ++k) {
      engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Arrix3), 0, 0, k % 2});
      engine.SetFeature(VXEngineSetting{static_cast<int>(EngineFeature::Stillvox), 0, 0, (k / 2) % 2});
      engine.SetEchoActive((k / 3) % 2);
      engine.steerAngle = (k % 5) * 10 - 20;
      engine.micSpacing = 60;
      engine.steerRequest = 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const std::vector<float> mic = vxscene::Noise(2 * kFrames, 3000.0, 5);
  std::vector<float> buffer;
  bool inBounds = true;
  bool finite = true;
  // However the platform schedules, the near end runs through several
  // replacements.
  for (int k = 0; k < kNearCalls || replaced.load() < kReplacements; ++k) {
    buffer = mic;
    const int n = engine.ProcessNearEnd(buffer.data(), buffer.data(), 2 * kFrames);
    inBounds = inBounds && n >= 0 && n <= 2 * kFrames;
    for (int i = 0; i < n; ++i) {
      finite = finite && std::isfinite(buffer[static_cast<size_t>(i)]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  done = true;
  pipe.join();
  settings.join();
  EXPECT_TRUE(inBounds);
  EXPECT_TRUE(finite);
  EXPECT_TRUE(farInBounds.load());
  EXPECT_GE(replaced.load(), kReplacements);
}

}  // namespace

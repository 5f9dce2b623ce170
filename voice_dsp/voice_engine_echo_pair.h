// The two echo channels of a voice engine, published to the real-time thread
// as one pointer so that a replacement never shows half a pair.
#pragma once

#include "echo_channel.h"
#include "echo_thread_starter.h"

struct VXEchoPair {
  // Channel 0 (mono streams use it alone) and channel 1, configured as the
  // engine runs them and started. Either is null when memory ran out.
  VXEchoPair(int rate, int probeMode, int slowMode, CVXEchoThreadStarter* starter);
  // Joins both channels' threads.
  ~VXEchoPair();

  VXEchoPair(const VXEchoPair&) = delete;
  VXEchoPair& operator=(const VXEchoPair&) = delete;

  bool Complete() const { return left != nullptr && right != nullptr; }

  CVXEchoChannel* left = nullptr;
  CVXEchoChannel* right = nullptr;
};

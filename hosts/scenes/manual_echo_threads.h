// An echo-thread starter that starts no thread: the caller runs the echo
// workers and the delay measurements on its own thread, so that a test or a
// benchmark sees every step in order.
#pragma once

#include <utility>
#include <vector>

#include "echo_thread_starter.h"

class CVXEchoChannel;

namespace vxscene {

// Starts no thread: the test runs the workers and the delay measurements.
class ManualEchoThreads : public CVXEchoThreadStarter {
 public:
  bool Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority, vxrt::Thread** thread) override;
  // Delay measurements started since the last call, run now.
  void RunPendingDelays();
  // Steps a channel's worker until it has nothing to take.
  static void Drain(CVXEchoChannel* channel);

 private:
  std::vector<std::pair<vxrt::ThreadProc, void*>> pending;
};

}  // namespace vxscene

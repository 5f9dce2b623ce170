/*
 * Stands in for an echo-thread starter that creates no threads. Start reports success and queues
 * each procedure that is not time-critical, RunPendingDelays runs the queued ones, and Drain steps
 * a started channel's worker on the caller's thread.
 */
#include "manual_echo_threads.h"

#include "echo_channel.h"

namespace vxscene {

bool ManualEchoThreads::Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority, vxrt::Thread** thread) {
  *thread = nullptr;
  // Time-critical procedures are neither run nor queued.
  if (priority != vxrt::ThreadPriority::TimeCritical) {
    pending.emplace_back(proc, arg);
  }
  return true;
}

void ManualEchoThreads::RunPendingDelays() {
  std::vector<std::pair<vxrt::ThreadProc, void*>> run;
  run.swap(pending);
  for (const auto& [proc, arg] : run) {
    proc(arg);
  }
}

void ManualEchoThreads::Drain(CVXEchoChannel* channel) {
  if (channel == nullptr || channel->started.load() == 0) {
    return;
  }
  while (channel->WorkerStep() != 0) {
  }
}

}  // namespace vxscene

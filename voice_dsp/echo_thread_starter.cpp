/*
 * Starts a worker thread in three steps: create it suspended, set its priority, then resume it. If
 * resuming fails, the handle is closed before returning false, so the caller never holds a thread
 * that cannot run.
 */
#include "echo_thread_starter.h"

CVXEchoThreadStarter::~CVXEchoThreadStarter() = default;

bool CVXEchoThreadStarter::Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority,
                                 vxrt::Thread** thread) {
  *thread = vxrt::ThreadCreate(proc, arg, true);
  if (*thread == nullptr) {
    return false;
  }
  vxrt::ThreadSetPriority(*thread, priority);
  if (!vxrt::ThreadResume(*thread)) {
    // A thread never resumed never runs its body.
    vxrt::ThreadClose(*thread);
    *thread = nullptr;
    return false;
  }
  return true;
}

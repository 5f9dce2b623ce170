// How an echo channel starts its worker and delay threads. The default starts
// platform threads; a test starter records the bodies and runs them by hand.
#pragma once

#include "rt_platform.h"

class CVXEchoThreadStarter {
 public:
  virtual ~CVXEchoThreadStarter();

  // Creates proc(arg) suspended, gives it `priority` and resumes it. False
  // when the thread cannot run. *thread receives the handle to join and
  // close, or null when there is none.
  virtual bool Start(vxrt::ThreadProc proc, void* arg, vxrt::ThreadPriority priority, vxrt::Thread** thread);
};

// For tests that run kernel code over Wine's own I/O manager, loaded into the
// test program: drivers made in-process, and requests sent as the PnP
// manager or a driver above would send them.
#pragma once

#include "kernel.h"

// A driver object named `name` ("\\Driver\\..."), set up by `entry`.
NTSTATUS KlCreateDriver(PCWSTR name, PDRIVER_INITIALIZE entry);

// Sends `request` (major, minor and parameters of the target's stack
// location) to `target` and waits for its completion.
NTSTATUS KlSendRequest(DEVICE_OBJECT* target, const IO_STACK_LOCATION& request);
NTSTATUS KlSendPnp(DEVICE_OBJECT* target, UCHAR minor);

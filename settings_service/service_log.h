// The service's own plain-text log, "C:\VXService.log".
#pragma once

#include <windows.h>

// Appends one line; a number of -1 prints no number. With truncate the file is
// emptied first. Failures lose the line silently.
void WriteServiceLog(const char* message, int number, BOOL blankLineFirst, BOOL truncate);

// The "Logging" switch of the service log; off when missing or unreadable.
bool ReadServiceLogSwitch();

// The settings pipe server: the only code that stores the settings records.
#pragma once

#include <windows.h>

constexpr char kSettingsPipeName[] = "\\\\.\\pipe\\VXZLAPOProperties";

// Serves the settings pipe until the stop event is signalled or a start-up
// step fails. The arguments are not used.
void RunPipeServer(int argc, char** argv);

// Ends RunPipeServer; does nothing while no server runs.
void SignalPipeServerStop();

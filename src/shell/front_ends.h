// The two ways Zorvan_Server runs: its window (the default) and the unattended service.
#pragma once

#include "shell/command_line.h"

namespace gateway {

// The operator's window and its event loop until the window has closed, or until SIGTERM or
// SIGINT, which end it without asking; the exit code. The signals must already be caught
// (CatchStopSignals).
int RunWindow(int argc, char** argv, const CommandLine& line);

// The service until SIGTERM or SIGINT; the exit code. The signals must already be caught
// (CatchStopSignals).
int RunService(int argc, char** argv, const CommandLine& line);

}  // namespace gateway

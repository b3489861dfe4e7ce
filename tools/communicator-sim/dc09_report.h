// The DC-09 runs' output: one text per message and the summary of a run, for people or, one
// key=value record per line, for scripts.
#pragma once

#include <string>

#include "communicator-sim/dc09_exchange.h"

namespace gateway {

// One line of output for a message, without the line end.
std::string FormatDc09Exchange(const Dc09Exchange& exchange, bool machine);

// The summary of a run: a few lines for people, records for machines; no final line end.
std::string FormatDc09Summary(const Dc09Result& result, bool machine);

}  // namespace gateway

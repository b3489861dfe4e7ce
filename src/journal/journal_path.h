// Where the journal is by default.
#pragma once

#include <string>

namespace gateway {

// `$STATE_DIRECTORY/journal.sqlite` under systemd (its first directory), else
// `$XDG_STATE_HOME/<program name>/journal.sqlite`, `$XDG_STATE_HOME` being ~/.local/state when
// unset or not absolute.
std::string DefaultJournalPath(const std::string& program_name);

}  // namespace gateway

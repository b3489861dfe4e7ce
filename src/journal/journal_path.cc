/*
 * Picks the journal's default file from the environment: systemd's state directory first, else an
 * XDG state folder under the program's name.
 */
#include "journal/journal_path.h"

#include <cstdlib>

namespace gateway {

std::string DefaultJournalPath(const std::string& program_name) {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    std::string first(state);
    // Only the first of several colon-separated folders is used: "/a:/b" gives
    // "/a/journal.sqlite".
    return first.substr(0, first.find(':')) + "/journal.sqlite";
  }
  std::string home_state;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    home_state = state;
  } else {
    const char* home = std::getenv("HOME");
    // With HOME unset this becomes "/.local/state".
    home_state = std::string(home ? home : "") + "/.local/state";
  }
  return home_state + "/" + program_name + "/journal.sqlite";
}

}  // namespace gateway

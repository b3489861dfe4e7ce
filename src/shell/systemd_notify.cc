/*
 * Hands each state text to sd_notify as it is, leaving NOTIFY_SOCKET set for later calls.
 */
#include "shell/systemd_notify.h"

#include <systemd/sd-daemon.h>

namespace gateway {

void NotifySystemd(const std::string& state) { sd_notify(0, state.c_str()); }

}  // namespace gateway

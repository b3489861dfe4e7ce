// The requests of the control socket, one line each, and their answers. They run on the main
// thread, as the window's own handlers do.
//   status          `key: value` lines (see StatusText)
//   status --json   the same as one JSON object
//   poll ACCOUNT    arms the poll request for a 4-character account, as the poll check box does
//   poll --off      disarms it
//   connect         Connect, as the button, without dialogs
//   disconnect      Disconnect, as the button, without dialogs
//   reload          reads the DC-09 accounts file again
// A failure, or a request that is none of these, is answered "error: " and the reason.
#pragma once

#include <functional>
#include <string>

#include "gateway/gateway.h"
#include "gateway/gateway_status.h"

namespace gateway {

// Adds what the front end knows beyond the core (the journal's state) to a status.
using StatusExtras = std::function<void(GatewayStatus&)>;

// The answer to `request` (its line without the line end), ending with a line feed.
std::string AnswerControlRequest(Gateway& gateway, const std::string& request,
                                 const StatusExtras& extras = {});

}  // namespace gateway

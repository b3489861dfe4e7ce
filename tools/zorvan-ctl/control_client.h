// zorvan-ctl's side of the control socket: one request line out, the gateway's answer back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gateway {

// Sends `request` and a line feed to the control socket at `path` and returns everything the
// gateway answers until it ends the connection. Throws std::runtime_error naming the path and
// the reason when the gateway cannot be reached or does not answer within `limit`.
std::string AskGateway(const std::string& path, const std::string& request,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// The control socket to use: `given` when not empty, else the first of the default places that
// exists (the user's own gateway, then the system service's), else the first of them.
std::string ControlPathToUse(const std::string& given, const std::vector<std::string>& defaults);

// Whether an answer reports a failure.
inline bool IsErrorAnswer(const std::string& answer) { return answer.rfind("error:", 0) == 0; }

// Whether an answer says the gateway is too busy to take the request now (its places are taken,
// or its main thread did not answer in time): it is alive, and a later try may pass.
inline bool IsBusyAnswer(const std::string& answer) {
  return answer == "error: busy\n" || answer == "error: the gateway is busy\n";
}

}  // namespace gateway

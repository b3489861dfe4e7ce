#include "gateway/gateway_status.h"

#include "frames/bytes.h"

namespace gateway {
namespace {

const char* LinkTestName(LinkTestStatus status) {
  switch (status) {
    case LinkTestStatus::kPassed:
      return "passed";
    case LinkTestStatus::kFailed:
      return "failed";
    case LinkTestStatus::kNotRun:
      break;
  }
  return "not run";
}

std::string LinkTestText(const GatewayStatus& status) {
  std::string text = LinkTestName(status.link_test);
  if (status.link_test != LinkTestStatus::kNotRun) {
    text += " " + std::to_string(status.link_test_age_s) + " s ago";
  }
  return text;
}

std::string AnsweringText(const GatewayStatus& status) {
  if (!status.answering) return "unknown";
  return *status.answering ? "yes" : "no since " + status.silent_since;
}

}  // namespace

std::string StatusText(const GatewayStatus& status) {
  std::string faults;
  for (const std::string& object : status.faults) faults += (faults.empty() ? "" : " ") + object;
  std::string text;
  text += "connected: " + std::string(status.connected ? "yes" : "no") + "\n";
  text += "console: " + status.console_port + " " + std::to_string(status.console_baud) + "\n";
  text += "listening: " + status.listen_address + ":" + status.listen_port + "\n";
  text += "connections: " + std::to_string(status.connections) + "\n";
  text += "link-test: " + LinkTestText(status) + "\n";
  text += "answering: " + AnsweringText(status) + "\n";
  text += "faults: " + faults + "\n";
  text += "poll: " + status.poll.value_or("none") + "\n";
  if (!status.last_failure.empty()) text += "failure: " + status.last_failure + "\n";
  for (const auto& [key, value] : status.more) text += key + ": " + value + "\n";
  return text;
}

std::string StatusJson(const GatewayStatus& status) {
  std::string faults;
  for (const std::string& object : status.faults) {
    faults += (faults.empty() ? "" : ",") + JsonString(object);
  }
  std::string json = "{\"connected\":" + std::string(status.connected ? "true" : "false");
  json += ",\"console\":{\"port\":" + JsonString(status.console_port) +
          ",\"baud\":" + std::to_string(status.console_baud) + "}";
  json += ",\"listening\":{\"address\":" + JsonString(status.listen_address) +
          ",\"port\":" + JsonString(status.listen_port) + "}";
  json += ",\"connections\":" + std::to_string(status.connections);
  json += ",\"link_test\":" + JsonString(LinkTestName(status.link_test));
  json += ",\"link_test_age_s\":" + (status.link_test == LinkTestStatus::kNotRun
                                         ? std::string("null")
                                         : std::to_string(status.link_test_age_s));
  json += ",\"answering\":" + std::string(!status.answering   ? "null"
                                          : *status.answering ? "true"
                                                              : "false");
  json += ",\"silent_since\":" +
          (status.silent_since.empty() ? std::string("null") : JsonString(status.silent_since));
  json += ",\"faults\":[" + faults + "]";
  json += ",\"poll\":" + (status.poll ? JsonString(*status.poll) : std::string("null"));
  json += ",\"failure\":" +
          (status.last_failure.empty() ? std::string("null") : JsonString(status.last_failure));
  for (const auto& [key, value] : status.more)
    json += "," + JsonString(key) + ":" + JsonString(value);
  return json + "}\n";
}

}  // namespace gateway

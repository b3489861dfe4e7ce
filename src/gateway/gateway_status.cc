/*
 * Renders a GatewayStatus snapshot two ways for the control socket: StatusText as one `key: value`
 * line per item, and StatusJson as one JSON object on a single line. Both walk the fields in the
 * same order. The helpers in the unnamed namespace hold the choices that depend on state: the
 * link-test name and age, the three-way answering value, and the DC-09 block. Both read nothing
 * but their argument.
 */
#include "gateway/gateway_status.h"

#include "frames/bytes.h"

namespace gateway {
namespace {

// kNotRun breaks out of the switch to the shared fallback return. Any value outside the three
// enumerators therefore also reads "not run" and never falls off the end without a return.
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

// The age is added only once a test has run. For kPassed with link_test_age_s 4 the text is
// "passed 4 s ago"; for kNotRun it is plain "not run", whatever the age field holds.
std::string LinkTestText(const GatewayStatus& status) {
  std::string text = LinkTestName(status.link_test);
  if (status.link_test != LinkTestStatus::kNotRun) {
    text += " " + std::to_string(status.link_test_age_s) + " s ago";
  }
  return text;
}

// The optional gives three states. When empty (not connected) the text is "unknown"; true gives
// "yes"; false gives "no since " plus silent_since, e.g. "no since 04:12:07". With false and an
// empty silent_since the text ends in a bare blank.
std::string AnsweringText(const GatewayStatus& status) {
  if (!status.answering) return "unknown";
  return *status.answering ? "yes" : "no since " + status.silent_since;
}

// An empty accounts_loaded_at marks a file that was never read, so "not read" replaces the count,
// path and time instead of printing "0 from  at ". Each skipped line gets its own
// dc09-accounts-skipped line, and an empty list adds none.
std::string Dc09Text(const Dc09Status& dc09) {
  std::string text = "dc09: " + std::string(dc09.listening ? "listening " : "not listening ") +
                     dc09.address + ":" + dc09.port + "\n";
  text += "dc09-connections: " + std::to_string(dc09.connections) + "\n";
  text += "dc09-last-minute: " + std::to_string(dc09.messages_last_minute) + " messages, " +
          std::to_string(dc09.nulls_last_minute) + " nulls\n";
  text += "dc09-accounts: " +
          (dc09.accounts_loaded_at.empty()
               ? std::string("not read")
               : std::to_string(dc09.accounts) + " from " + dc09.accounts_path + " at " +
                     dc09.accounts_loaded_at) +
          "\n";
  for (const std::string& skipped : dc09.accounts_skipped) {
    text += "dc09-accounts-skipped: " + skipped + "\n";
  }
  return text;
}

// The skipped array is comma-joined, with the comma added only once the text is non-empty, so an
// empty list gives "[]". loaded_at becomes JSON null under the same empty-text rule that Dc09Text
// uses for "not read".
std::string Dc09Json(const Dc09Status& dc09) {
  std::string skipped;
  for (const std::string& line : dc09.accounts_skipped) {
    skipped += (skipped.empty() ? "" : ",") + JsonString(line);
  }
  return "{\"listening\":" + std::string(dc09.listening ? "true" : "false") +
         ",\"address\":" + JsonString(dc09.address) + ",\"port\":" + JsonString(dc09.port) +
         ",\"connections\":" + std::to_string(dc09.connections) +
         ",\"messages_last_minute\":" + std::to_string(dc09.messages_last_minute) +
         ",\"nulls_last_minute\":" + std::to_string(dc09.nulls_last_minute) +
         ",\"accounts\":{\"path\":" + JsonString(dc09.accounts_path) + ",\"loaded_at\":" +
         (dc09.accounts_loaded_at.empty() ? std::string("null")
                                          : JsonString(dc09.accounts_loaded_at)) +
         ",\"count\":" + std::to_string(dc09.accounts) + ",\"skipped\":[" + skipped + "]}}";
}

}  // namespace

// Faults are joined with single blanks, so no faults gives "faults: " with a trailing blank. The
// failure line and the DC-09 block appear only when set. The `more` pairs come last, one line
// each, in vector order with repeats kept.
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
  if (status.dc09) text += Dc09Text(*status.dc09);
  for (const auto& [key, value] : status.more) text += key + ": " + value + "\n";
  return text;
}

// Where the text uses words for a missing value, the JSON uses null instead. link_test_age_s is
// null for kNotRun and answering is null when empty. silent_since, poll, failure and dc09 are null
// when empty or absent.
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
  json += ",\"dc09\":" + (status.dc09 ? Dc09Json(*status.dc09) : std::string("null"));
  // The `more` pairs become extra members after dc09, each key and value written as a JSON string.
  for (const auto& [key, value] : status.more)
    json += "," + JsonString(key) + ":" + JsonString(value);
  // The closing brace is followed by a line feed, so each JSON reply ends its line just as every
  // text line does.
  return json + "}\n";
}

}  // namespace gateway

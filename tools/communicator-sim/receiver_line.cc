/*
 * Validates and assembles receiver lines and parses the text forms they are given in.
 * BuildReceiverLine checks each multi-character field's width before appending, so a malformed
 * field throws instead of shifting the line. PadField and ParseMixEvent fill short numeric fields,
 * and DecodeEscapes turns escaped text into raw bytes.
 */
#include "communicator-sim/receiver_line.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace gateway {

namespace {

void RequireWidth(std::string_view name, std::string_view value, std::size_t width) {
  if (value.size() != width) {
    // The value is escaped for display, so a control byte in it shows readably in the message.
    throw std::invalid_argument(std::string(name) + " \"" + EscapeForDisplay(value) +
                                "\" must be " + std::to_string(width) + " characters");
  }
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string BuildReceiverLine(const ReceiverLineFields& fields) {
  RequireWidth("receiver", fields.receiver, 2);
  RequireWidth("account", fields.account, 4);
  RequireWidth("event code", fields.code, 4);
  RequireWidth("group", fields.group, 2);
  RequireWidth("zone", fields.zone, 3);
  // Line digit and terminator are single chars, so with the checked widths the line is
  // 1+2+1+3+4+4+2+3+1 = 21 characters.
  std::string line = "5";
  line += fields.receiver;
  line += fields.line_digit;
  line += " 18";
  line += fields.account;
  line += fields.code;
  line += fields.group;
  line += fields.zone;
  line += fields.terminator;
  return line;
}

std::string PadField(std::string_view text, std::size_t width) {
  // "5" at width 3 gives "005"; "0050", "5a" and an empty field are kept as given.
  if (text.empty() || text.size() >= width || !AllDigits(text)) return std::string(text);
  return std::string(width - text.size(), '0') + std::string(text);
}

MixEvent ParseMixEvent(std::string_view text) {
  const auto bad = [&] {
    return std::invalid_argument("event \"" + std::string(text) +
                                 "\" is not CODE:ZONE[:GROUP], such as E130:005 or R401:003:02");
  };
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) throw bad();
  const std::size_t second = text.find(':', first + 1);
  MixEvent event;
  event.code = std::string(text.substr(0, first));
  // With one colon the zone runs to the end; with two it stops at the second, so "R401:003:02"
  // gives zone "003" and group "02".
  event.zone =
      PadField(text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                       : second - first - 1),
               3);
  if (second != std::string_view::npos) event.group = PadField(text.substr(second + 1), 2);
  // Checked after padding, so "E130:5" passes as zone 005, but "E13:005" or a short non-numeric
  // zone fails.
  if (event.code.size() != 4 || event.zone.size() != 3 || event.group.size() != 2) throw bad();
  return event;
}

std::string DecodeEscapes(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash as the last character is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      decoded += text[i];
    } else if (text[i + 1] == '\\' || text[i + 1] == '"') {
      decoded += text[i + 1];
      ++i;
    } else if (text[i + 1] == 'x') {
      const int high = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      const int low = i + 3 < text.size() ? HexValue(text[i + 3]) : -1;
      if (high < 0 || low < 0) {
        throw std::invalid_argument("\"" + std::string(text) +
                                    "\": \\x must be followed by two hexadecimal digits");
      }
      // \x14 gives 1*16 + 4 = 20; i then skips the x and both digits.
      decoded += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      // Any other escape keeps the backslash, and the next character is copied on the following
      // pass.
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace gateway

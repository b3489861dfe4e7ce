/*
 * Reads the SIA elements after 'N' in one left-to-right pass over the event part. A running
 * modifier map is copied into each code as the code is read, so a modifier applies to every later
 * code until it is given again. "|A" ends the pass and takes the rest as the description; any
 * other unexpected character throws MessageError.
 */
#include "dc09/sia_report.h"

#include "dc09/hex.h"
#include "dc09/message.h"
#include "dc09/message_error.h"

namespace gateway::dc09 {

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsSeparator(char c) { return c == '/' || c == ' '; }
bool EndsValue(char c) {
  return IsLower(c) || IsUpper(c) || IsSeparator(c) || c == '|' || c == '^';
}

}  // namespace

SiaReport ParseSiaData(std::string_view data) {
  const std::string_view text = EventPart(data);
  if (text.empty() || text[0] != 'N') throw MessageError("SIA data does not start with 'N'");
  SiaReport report;
  std::map<std::string, std::string, std::less<>> modifiers;
  std::size_t at = 1;
  // An element starts only with two letters of the same case, so the 'B' of "Ba5" falls through to
  // the error.
  const auto pair_at = [&](bool (*is)(char)) {
    return at + 1 < text.size() && is(text[at]) && is(text[at + 1]);
  };
  while (at < text.size()) {
    const char c = text[at];
    if (IsSeparator(c)) {
      ++at;
    } else if (c == '|') {
      if (at + 1 >= text.size() || text[at + 1] != 'A') {
        throw MessageError("SIA data has '|' without the description's 'A'");
      }
      report.description = std::string(text.substr(at + 2));
      break;
    } else if (pair_at(IsLower)) {
      std::string name(text.substr(at, 2));
      at += 2;
      const std::size_t from = at;
      while (at < text.size() && !EndsValue(text[at])) ++at;
      modifiers[std::move(name)] = std::string(text.substr(from, at - from));
    } else if (pair_at(IsUpper)) {
      SiaCode code;
      code.code = std::string(text.substr(at, 2));
      at += 2;
      const std::size_t from = at;
      while (at < text.size() && IsDecimalDigit(text[at])) ++at;
      code.number = std::string(text.substr(from, at - from));
      if (at < text.size() && text[at] == '^') {
        // The search starts after the opening caret, so "^^" gives an empty text.
        const std::size_t close = text.find('^', at + 1);
        if (close == std::string_view::npos) throw MessageError("SIA text has no closing '^'");
        code.text = std::string(text.substr(at + 1, close - at - 1));
        at = close + 1;
      }
      code.modifiers = modifiers;
      report.codes.push_back(std::move(code));
    } else {
      throw MessageError("SIA data has " + ShownChar(c) + " where an element should start");
    }
  }
  return report;
}

}  // namespace gateway::dc09

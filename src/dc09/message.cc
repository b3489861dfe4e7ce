/*
 * Parses a message body in two steps. ParseHead reads the quoted ID, the sequence, the optional
 * receiver and line prefix, and the account, stopping at the '['. Its content_at says where the
 * content starts. ParseContent then reads the data, the extended blocks and the timestamp from
 * that content, whether plain or decrypted. Each failure throws MessageError naming the first part
 * that does not fit. EventPart drops an account prefix from the data.
 */
#include "dc09/message.h"

#include "dc09/hex.h"
#include "dc09/message_error.h"
#include "dc09/timestamp.h"

namespace gateway::dc09 {

namespace {

// The hex digits at `at` (as many as there are), advancing past them.
std::string_view HexRun(std::string_view text, std::size_t& at) {
  // When `at` is not on a hex digit, the run is empty and `at` stays put.
  const std::size_t from = at;
  while (at < text.size() && IsHexDigit(text[at])) ++at;
  return text.substr(from, at - from);
}

}  // namespace

MessageHead ParseHead(std::string_view body) {
  MessageHead head;
  if (body.empty() || body[0] != '"') throw MessageError("the body does not start with '\"'");
  const std::size_t id_end = body.find('"', 1);
  if (id_end == std::string_view::npos) throw MessageError("the ID has no closing '\"'");
  std::string_view id = body.substr(1, id_end - 1);
  // A leading '*' marks the message as encrypted and is not part of the ID. "*" alone leaves an
  // empty ID, which is refused.
  if (!id.empty() && id[0] == '*') {
    head.encrypted = true;
    id.remove_prefix(1);
  }
  if (id.empty()) throw MessageError("the ID is empty");
  head.id = std::string(id);

  std::size_t at = id_end + 1;
  // substr stops at the body's end, so a short body gives fewer than 4 characters and fails the
  // size check.
  const std::string_view seq = body.substr(at, 4);
  if (seq.size() != 4 || !IsDecimalText(seq)) {
    throw MessageError("the sequence is not 4 decimal digits");
  }
  head.seq = std::string(seq);
  at += 4;

  // A field is present only when its letter stands at `at`; otherwise `at` does not move. R is
  // tried before L, so "R1234L0#" gives receiver "1234" and line "0", while an L before an R
  // leaves the receiver absent.
  const auto optional_field = [&](char letter, const char* name) -> std::optional<std::string> {
    if (at >= body.size() || body[at] != letter) return std::nullopt;
    ++at;
    const std::string_view digits = HexRun(body, at);
    // The run takes every hex digit in a row, so 7 digits throw rather than being cut to 6.
    if (digits.empty() || digits.size() > 6) {
      throw MessageError(std::string("the ") + name + " is not 1 to 6 hex digits");
    }
    return std::string(digits);
  };
  head.receiver = optional_field('R', "receiver");
  head.line = optional_field('L', "line prefix");

  if (at >= body.size() || body[at] != '#') throw MessageError("no '#' before the account");
  ++at;
  // 'R', 'L' and '[' are not hex digits, so each run stops at the mark after it.
  const std::string_view account = HexRun(body, at);
  if (account.size() < 3 || account.size() > 16) {
    throw MessageError("the account is not 3 to 16 hex digits");
  }
  head.account = std::string(account);
  if (at >= body.size() || body[at] != '[') throw MessageError("no '[' after the account");
  // Only the '[' is checked here; what follows is left for ParseContent.
  head.content_at = at + 1;
  return head;
}

MessageContent ParseContent(std::string_view text) {
  MessageContent content;
  // The data ends at the first ']', so the data itself can hold no ']'. For "#1234|1130 01
  // 005]_12:00:00,03-15-2024" the data is "#1234|1130 01 005".
  const std::size_t data_end = text.find(']');
  if (data_end == std::string_view::npos) throw MessageError("the data has no closing ']'");
  content.data = std::string(text.substr(0, data_end));
  std::size_t at = data_end + 1;
  // Each '[' right after a ']' opens another extended block, which is stored without its brackets.
  while (at < text.size() && text[at] == '[') {
    const std::size_t block_end = text.find(']', at + 1);
    if (block_end == std::string_view::npos) {
      throw MessageError("an extended-data block has no closing ']'");
    }
    content.extended.emplace_back(text.substr(at + 1, block_end - at - 1));
    at = block_end + 1;
  }
  // A '_' starts the timestamp, which must run to the end of the text.
  if (at < text.size() && text[at] == '_') {
    const std::string_view stamp = text.substr(at + 1);
    if (!ParseTimestamp(stamp)) {
      throw MessageError("the timestamp is not HH:MM:SS,MM-DD-YYYY");
    }
    content.timestamp = std::string(stamp);
    at = text.size();
  }
  // Any other byte left over is refused. For "]x" the reason is "'x' after the data".
  if (at < text.size()) throw MessageError(ShownChar(text[at]) + " after the data");
  return content;
}

std::string_view EventPart(std::string_view data) {
  // Data that does not start with '#', including empty data, comes back whole. Otherwise the part
  // after the first '|' is returned, so "#1234|1130 01 005" gives "1130 01 005".
  if (data.empty() || data[0] != '#') return data;
  const std::size_t bar = data.find('|');
  if (bar == std::string_view::npos) throw MessageError("no '|' after the data's account");
  return data.substr(bar + 1);
}

}  // namespace gateway::dc09

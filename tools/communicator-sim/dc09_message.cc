/*
 * Builds the bytes a DC-09 dialler sends. BuildMessage writes the body from the message's head
 * (quoted id, 4-digit sequence, optional R and L, account) and its data block, encrypting the
 * content when a key is given. FrameBody then wraps that body in LF, CRC, length and CR in the
 * chosen style. The head is returned exactly as written so a reply's echo can be compared byte for
 * byte. SeqText and NextSeq keep sequence numbers in the 0001 to 9999 cycle, and AdmCidEvent turns
 * a written event code, partition and zone into the ADM-CID event text, throwing on any part that
 * does not fit.
 */
#include "communicator-sim/dc09_message.h"

#include <cstdio>
#include <stdexcept>

#include "dc09/crc16.h"
#include "dc09/encrypted_content.h"
#include "dc09/hex.h"
#include "dc09/timestamp.h"

namespace gateway {

namespace {

// ASCII only: just A to Z change, so digits and punctuation in hex text stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool AllDecimal(std::string_view text) {
  // Empty text counts as not decimal, so an empty partition or zone is refused.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string SeqText(int seq) {
  char text[8];
  // The remainder keeps the text at 4 digits: 9999 gives "9999", 12345 gives "2345".
  std::snprintf(text, sizeof text, "%04d", seq % 10000);
  return text;
}

// Anything at or above 9999 restarts at 1, and 0 steps to 1, so 0000 never follows another number.
int NextSeq(int seq) { return seq >= 9999 ? 1 : seq + 1; }

std::string AdmCidEvent(std::string_view code, std::string_view partition, std::string_view zone) {
  // Length and digits are checked before the qualifier, so "E13" is refused for its length even
  // though E is a valid qualifier.
  if (code.size() != 4 || !AllDecimal(code.substr(1))) {
    throw std::invalid_argument("event \"" + std::string(code) +
                                "\" is not a qualifier and 3 digits, such as E130 or R401");
  }
  char qualifier;
  // The letter and digit forms map to the same digit: E or 1 gives 1, R or 3 gives 3, and P or 6
  // gives 6.
  switch (code[0]) {
    case 'E':
    case '1':
      qualifier = '1';
      break;
    case 'R':
    case '3':
      qualifier = '3';
      break;
    case 'P':
    case '6':
      qualifier = '6';
      break;
    default:
      throw std::invalid_argument("event \"" + std::string(code) +
                                  "\" does not start with E, R or P (or 1, 3, 6)");
  }
  if (partition.size() != 2 || !AllDecimal(partition)) {
    throw std::invalid_argument("partition \"" + std::string(partition) + "\" is not 2 digits");
  }
  if (zone.size() != 3 || !AllDecimal(zone)) {
    throw std::invalid_argument("zone \"" + std::string(zone) + "\" is not 3 digits");
  }
  // For example, E130, 01 and 005 give "1130 01 005".
  return qualifier + std::string(code.substr(1)) + " " + std::string(partition) + " " +
         std::string(zone);
}

std::string FrameBody(std::string_view body, const Dc09Style& style) {
  std::uint16_t crc;
  char length[8];
  // The length counts only the body. The 19-byte plain NULL body gets "0013" in hex, while with
  // crc_includes_cr a 17-byte body gets "0017" in decimal.
  if (style.crc_includes_cr) {
    // The body's CRC is passed on so the calculation continues over the single CR byte.
    crc = dc09::Crc16(std::string_view("\r", 1), dc09::Crc16(body));
    std::snprintf(length, sizeof length, "%04zu", body.size());
  } else {
    crc = dc09::Crc16(body);
    std::snprintf(length, sizeof length, style.lowercase ? "0%03zx" : "0%03zX", body.size());
  }
  // The raise comes before the CRC is written, so both the hex and the binary forms carry it; the
  // unsigned 16-bit value wraps at 0xFFFF.
  if (style.bad_crc) ++crc;
  std::string frame = "\n";
  if (style.crc_form == dc09::CrcForm::kHex) {
    const std::string digits = dc09::UpperHexNumber(crc, 4);
    frame += style.lowercase ? Lower(digits) : digits;
  } else {
    // In binary form the two CRC bytes are written high byte first.
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc & 0xFF);
  }
  frame += length;
  frame.append(body);
  frame += '\r';
  return frame;
}

BuiltMessage BuildMessage(const Dc09Message& message, const Dc09Style& style,
                          const std::optional<dc09::AesKey>& key,
                          std::chrono::sys_seconds panel_time, dc09::PadSource& pad) {
  const auto hex = [&](const std::string& digits) {
    return style.lowercase ? Lower(digits) : digits;
  };
  BuiltMessage built;
  // A key makes the message encrypted: the id then gets its '*' and the content always gets a
  // timestamp.
  built.encrypted = key.has_value();
  built.head.seq = SeqText(message.seq);
  if (message.receiver) built.head.receiver = hex(*message.receiver);
  if (message.line) built.head.line = hex(*message.line);
  // The head fields are lowered here, once, so the body and the returned head hold the same bytes.
  built.head.account = hex(message.account);

  std::string body = "\"" + std::string(built.encrypted ? "*" : "") + message.id + "\"";
  body += built.head.seq;
  if (built.head.receiver) body += "R" + *built.head.receiver;
  if (built.head.line) body += "L" + *built.head.line;
  body += "#" + built.head.account + "[";

  std::string content;
  // With no event the content is only "]", which closes an empty data block.
  if (!message.event.empty()) content = "#" + built.head.account + "|" + message.event;
  content += "]";
  for (const std::string& block : message.extended) content += "[" + block + "]";
  if (built.encrypted || message.timestamp) content += "_" + dc09::FormatTimestamp(panel_time);
  built.content = content;
  if (built.encrypted) {
    // The cipher text replaces everything after '[', including the data block's ']', the extended
    // blocks and the timestamp, so none of them stand in clear; '|' leads the plain text ahead of
    // the content.
    body += hex(dc09::EncryptContent(*key, "|" + content, pad));
  } else {
    body += content;
  }
  built.frame = FrameBody(body, style);
  return built;
}

}  // namespace gateway

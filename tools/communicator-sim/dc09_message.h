// A DC-09 message as the dialler sends it, and its frame in each of the forms panels write.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dc09/aes_cbc.h"
#include "dc09/frame.h"
#include "dc09/pad_source.h"

namespace gateway {

struct Dc09Message {
  std::string id = "NULL";  // between the quotes, without the '*' of an encrypted message
  int seq = 1;              // 0-9999
  std::optional<std::string> receiver;    // hex digits after 'R'; absent: no R
  std::optional<std::string> line = "0";  // hex digits after 'L'; absent: no L
  std::string account = "1234";           // hex digits after '#'
  // What follows "#ACCOUNT|" in the data block ("1130 01 005", "Nri1/BA5"); empty: the data
  // block is "[]", as in a NULL.
  std::string event;
  std::vector<std::string> extended;  // blocks "[Xvalue]", each without its brackets
  bool timestamp = false;  // on a plain message; an encrypted one always carries a timestamp
};

// How the frame is written.
struct Dc09Style {
  dc09::CrcForm crc_form = dc09::CrcForm::kHex;
  bool lowercase = false;        // every hex digit in lower case: CRC, length, R, L, account, AES
  bool crc_includes_cr = false;  // one maker's form: the CRC over body and CR, length in decimal
  bool bad_crc = false;          // a CRC one above the right one, which a receiver ignores
};

// The head as it stands in the frame: an ACK must echo these bytes exactly.
struct DialledHead {
  std::string seq;
  std::optional<std::string> receiver;
  std::optional<std::string> line;
  std::string account;
};

struct BuiltMessage {
  std::string frame;    // LF to CR
  std::string content;  // what follows the data block's '[' before encryption
  DialledHead head;
  bool encrypted = false;
};

// The frame of `message`, encrypted with `key` when there is one (the content then starts with
// pad bytes from `pad` and '|'); `panel_time` is its timestamp when it carries one.
BuiltMessage BuildMessage(const Dc09Message& message, const Dc09Style& style,
                          const std::optional<dc09::AesKey>& key,
                          std::chrono::sys_seconds panel_time, dc09::PadSource& pad);

// The frame around `body` in `style`.
std::string FrameBody(std::string_view body, const Dc09Style& style);

// `seq` as 4 decimal digits.
std::string SeqText(int seq);

// The sequence number after `seq`: panels count from 0001 to 9999 and go on with 0001, since
// 0000 stands in the NAK for "no sequence".
int NextSeq(int seq);

// The ADM-CID event part "QEEE GG ZZZ" of an event written as a qualifier letter (E new, R
// restore, P previous) or digit (1, 3, 6) and 3 digits, a 2-digit partition and a 3-digit zone
// or user. Throws std::invalid_argument naming what does not fit.
std::string AdmCidEvent(std::string_view code, std::string_view partition, std::string_view zone);

}  // namespace gateway

// The receiver's replies: ACK (and *ACK to an encrypted message), NAK and DUH, framed as their
// message was (hex or binary CRC), always with the standard CRC and a hex length, hex in upper
// case.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "dc09/aes_cbc.h"
#include "dc09/clock.h"
#include "dc09/frame.h"
#include "dc09/message.h"
#include "dc09/pad_source.h"

namespace gateway::dc09 {

// The fields an ACK or a DUH echoes byte for byte; an absent receiver or line stays absent.
struct Echo {
  std::string seq;
  std::optional<std::string> receiver;
  std::optional<std::string> line;
  std::string account;
};

// The echo of a message's head.
Echo EchoOf(const MessageHead& head);

// Everything an ACK needs except the time, which an *ACK carries from the moment it is built:
// a message whose events wait for the console is acknowledged only after the console answered.
struct AckRecipe {
  Echo echo;
  CrcForm crc_form = CrcForm::kHex;
  std::optional<AesKey> key;  // set for an encrypted message: the reply is an *ACK
  bool local_time = false;    // the *ACK's timestamp in local time (account timestamps=local)
};

// `"ACK"seq R L #account[]`, or `"*ACK"seq R L #account[` + hex of AES(pad + "|]_" + the
// receiver's time now) for an encrypted message.
std::string AckReply(const AckRecipe& recipe, const Clock& clock, PadSource& pad);

// `"NAK"0000R0L0A0[]_HH:MM:SS,MM-DD-YYYY` with `time`: never encrypted, so that a panel whose
// clock is wrong can read the time and set its clock from it.
std::string NakReply(std::chrono::sys_seconds time, CrcForm crc_form);

// `"DUH"seq R L #account[]` echoing `echo`; without an echo (a head that does not read), the
// NAK's fields `0000R0L0A0[]`.
std::string DuhReply(const std::optional<Echo>& echo, CrcForm crc_form);

}  // namespace gateway::dc09

/*
 * Builds the receiver's ACK, *ACK, NAK and DUH bodies and frames each one with FrameOf, in the CRC
 * form it is given. ACK and DUH share EchoedFields, which writes the sequence, the optional R and
 * L fields and the account in their received form.
 */
#include "dc09/replies.h"

#include "dc09/encrypted_content.h"
#include "dc09/timestamp.h"

namespace gateway::dc09 {

namespace {

std::string EchoedFields(const Echo& echo) {
  std::string fields = echo.seq;
  // An absent receiver or line writes no letter either, so the reply shows only what the panel
  // sent.
  if (echo.receiver) fields.append("R").append(*echo.receiver);
  if (echo.line) fields.append("L").append(*echo.line);
  fields.append("#").append(echo.account);
  return fields;
}

}  // namespace

Echo EchoOf(const MessageHead& head) { return {head.seq, head.receiver, head.line, head.account}; }

std::string AckReply(const AckRecipe& recipe, const Clock& clock, PadSource& pad) {
  if (!recipe.key) return FrameOf("\"ACK\"" + EchoedFields(recipe.echo) + "[]", recipe.crc_form);
  // The time is read when the reply is built. After decryption the text reads as pad, then "|]_",
  // then the time.
  const std::string content = "|]_" + FormatTimestamp(ReceiverTime(clock, recipe.local_time));
  return FrameOf(
      "\"*ACK\"" + EchoedFields(recipe.echo) + "[" + EncryptContent(*recipe.key, content, pad),
      recipe.crc_form);
}

std::string NakReply(std::chrono::sys_seconds time, CrcForm crc_form) {
  return FrameOf("\"NAK\"0000R0L0A0[]_" + FormatTimestamp(time), crc_form);
}

std::string DuhReply(const std::optional<Echo>& echo, CrcForm crc_form) {
  return FrameOf("\"DUH\"" + (echo ? EchoedFields(*echo) : "0000R0L0A0") + "[]", crc_form);
}

}  // namespace gateway::dc09

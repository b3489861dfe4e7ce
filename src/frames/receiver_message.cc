/*
 * Recognises acceptable receiver lines, sorts them into service classes and extracts the account
 * field. All reads stay within the buffer.
 */
#include "frames/receiver_message.h"

#include <algorithm>

namespace gateway {

bool IsAcceptableMessage(std::string_view buffer) {
  // The size is checked first, so front() is never called on an empty buffer.
  return buffer.size() == kReceiverMessageLength && buffer.front() == '5';
}

ServiceClass ServiceClassOf(std::string_view buffer) {
  if (!IsAcceptableMessage(buffer)) return ServiceClass::kNotAMessage;
  // Positions 12 to 15: the qualifier and the three digits of the code.
  const std::string_view code = buffer.substr(11, 4);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // 'E' and '1' followed by two digits cover codes 100 to 199; the rest of the line is not checked
  // here.
  const bool alarm = code[0] == 'E' && code[1] == '1' && digit(code[2]) && digit(code[3]);
  return alarm ? ServiceClass::kAlarm : ServiceClass::kMessage;
}

std::string_view AccountOf(std::string_view message) {
  // min keeps substr from throwing when the text is shorter than 7 characters.
  return message.substr(std::min<std::size_t>(7, message.size()), 4);
}

}  // namespace gateway

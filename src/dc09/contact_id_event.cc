/*
 * Converts ADM-CID data into a ContactIdEvent and formats an event as a fixed-width receiver line.
 * ParseAdmCid takes the event part through EventPart, drops the separating blanks, requires nine
 * decimal digits, and maps the first digit to a qualifier letter. ContactIdLine clamps each number
 * to its field and appends the DC4 terminator.
 */
#include "dc09/contact_id_event.h"

#include <algorithm>
#include <cstdio>

#include "dc09/hex.h"
#include "dc09/message.h"
#include "dc09/message_error.h"

namespace gateway::dc09 {

namespace {

char QualifierOf(char digit) {
  switch (digit) {
    case '1':
      return 'E';
    case '3':
      return 'R';
    case '6':
      return 'P';
    default:
      throw MessageError(std::string("ADM-CID qualifier '") + digit + "' is not 1, 3 or 6");
  }
}

}  // namespace

bool operator==(const ContactIdEvent& a, const ContactIdEvent& b) {
  return a.qualifier == b.qualifier && a.code == b.code && a.partition == b.partition &&
         a.zone == b.zone;
}

ContactIdEvent ParseAdmCid(std::string_view data) {
  const std::string_view event = EventPart(data);
  std::string digits;
  for (std::size_t at = 0; at < event.size(); ++at) {
    // Blanks only where they separate the fields: after the event code and the partition.
    if (event[at] == ' ' && (digits.size() == 4 || digits.size() == 6)) continue;
    digits += event[at];
  }
  if (digits.size() != 9 || !IsDecimalText(digits)) {
    throw MessageError("ADM-CID data is not QEEE GG ZZZ");
  }
  ContactIdEvent result;
  result.qualifier = QualifierOf(digits[0]);
  // The nine digits were checked as decimal above, and the dereferences here depend on that.
  result.code = static_cast<int>(*ReadDecimalDigits(std::string_view(digits).substr(1, 3)));
  result.partition = static_cast<int>(*ReadDecimalDigits(std::string_view(digits).substr(4, 2)));
  result.zone = static_cast<int>(*ReadDecimalDigits(std::string_view(digits).substr(6, 3)));
  return result;
}

std::string ContactIdLine(std::string_view object, const ContactIdEvent& event) {
  char fields[16];
  // Qualifier 'E', code 130, partition 1 and zone 15 give "E13001015". The clamping keeps every
  // field at its width, and 9 characters plus the terminating null fit in 16.
  std::snprintf(fields, sizeof fields, "%c%03d%02d%03d", event.qualifier,
                std::clamp(event.code, 0, 999), std::clamp(event.partition, 0, 99),
                std::clamp(event.zone, 0, 999));
  // With object "1234" the line is "5010 181234E13001015" plus DC4, which is 21 characters. The
  // object's length is not checked here.
  std::string line = "5010 18";
  line.append(object).append(fields);
  line += kLineEnd;
  return line;
}

}  // namespace gateway::dc09

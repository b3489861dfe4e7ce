// A Contact ID event, as ADM-CID carries it and as a SIA code translates into, and the
// 21-character receiver line that carries it to the console's translation.
#pragma once

#include <string>
#include <string_view>

namespace gateway::dc09 {

struct ContactIdEvent {
  char qualifier = 'E';  // 'E' new event, 'R' restore, 'P' previous (still present)
  int code = 0;          // 0-999
  int partition = 0;     // 0-99
  int zone = 0;          // zone or user, 0-999
};

bool operator==(const ContactIdEvent& a, const ContactIdEvent& b);

// The event of an ADM-CID data block "#ACCOUNT|QEEE GG ZZZ" (qualifier 1, 3 or 6; event,
// partition and zone in decimal; the blanks may be left out); throws MessageError otherwise.
ContactIdEvent ParseAdmCid(std::string_view data);

// The terminating character of the lines the gateway's communicators send.
inline constexpr char kLineEnd = '\x14';

// "5010 18" + object (4 characters) + qualifier + event (3) + partition (2) + zone (3) + DC4.
// Values beyond their field are written as the field's largest (999, 99): see sia_table.h.
std::string ContactIdLine(std::string_view object, const ContactIdEvent& event);

}  // namespace gateway::dc09

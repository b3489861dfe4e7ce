// The SIA elements of a SIA-DCS data block "#ACCOUNT|N..." : modifiers (two lower-case letters
// and a value: ri area, id user, ti time, pi ...), codes (two upper-case letters, an optional
// number, an optional ^text^), separated by '/' or written back to back, and an optional
// description "|A..." that ends the codes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gateway::dc09 {

struct SiaCode {
  std::string code;    // two upper-case letters
  std::string number;  // the decimal digits after it; empty when none
  std::string text;    // between ^ and ^; empty when none
  // The modifiers in force for this code: the latest value of each given before it.
  std::map<std::string, std::string, std::less<>> modifiers;
};

struct SiaReport {
  std::vector<SiaCode> codes;  // in the message's order
  std::string description;     // the text after "|A"
};

// Reads the SIA elements of `data`. A modifier's value runs up to the next letter, '/', '|',
// '^' or blank, so that back-to-back elements ("Nri1ti03:23:23BA5") part where the next
// element's letters start. Throws MessageError for data that does not read so.
SiaReport ParseSiaData(std::string_view data);

}  // namespace gateway::dc09

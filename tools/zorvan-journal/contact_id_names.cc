/*
 * Turns a Contact ID event code into words by a linear search of a fixed table keyed by the three
 * digits. A four-character code's first character is a qualifier. For codes from 400 up to but not
 * including 410 it adds ", opening" for E or ", closing" for R; for other codes R adds "
 * restored".
 */
#include "zorvan-journal/contact_id_names.h"

#include <array>
#include <utility>

namespace gateway {
namespace {

// The Contact ID event codes of the gateway's translation, and a few common others.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kNames = {{
    {"100", "medical"},
    {"110", "fire"},
    {"111", "smoke"},
    {"114", "heat"},
    {"115", "pull station"},
    {"120", "panic"},
    {"121", "duress"},
    {"122", "silent panic"},
    {"123", "audible panic"},
    {"130", "burglary"},
    {"131", "perimeter"},
    {"132", "interior"},
    {"134", "entry/exit"},
    {"135", "day/night"},
    {"137", "tamper"},
    {"144", "sensor tamper"},
    {"145", "expansion module tamper"},
    {"150", "24-hour non-burglary"},
    {"154", "water leakage"},
    {"162", "carbon monoxide"},
    {"301", "AC power loss"},
    {"302", "low system battery"},
    {"305", "system reset"},
    {"309", "battery test failure"},
    {"311", "battery missing"},
    {"350", "communication trouble"},
    {"373", "fire loop trouble"},
    {"376", "hold-up trouble"},
    {"380", "sensor trouble"},
    {"381", "loss of supervision (RF)"},
    {"384", "RF low battery"},
    {"389", "sensor self-test failure"},
    {"393", "fire detector cleaning"},
    {"400", "opening/closing"},
    {"401", "opening/closing by user"},
    {"403", "automatic opening/closing"},
    {"406", "cancel"},
    {"407", "remote arm/disarm"},
    {"409", "keyswitch opening/closing"},
    {"441", "armed stay"},
    {"461", "wrong code entry"},
    {"570", "zone bypass"},
    {"571", "fire bypass"},
    {"602", "periodic test report"},
    {"611", "point tested OK"},
    {"627", "program mode entry"},
}};

}  // namespace

std::string ContactIdMeaning(std::string_view code) {
  // Only a four-character code is split; any other length is looked up whole, so "E13" looks for
  // "E13" and "" looks for "", and neither matches.
  const char qualifier = code.size() == 4 ? code.front() : '\0';
  const std::string_view number = code.size() == 4 ? code.substr(1) : code;
  for (const auto& [known, name] : kNames) {
    if (known != number) continue;
    std::string meaning(name);
    // number has just matched a three-digit key, so front() is safe, and the string comparison
    // orders it like the number: "400" to "409" pass, while "441" and "461" are greater than
    // "410".
    const bool opening_closing = number.front() == '4' && number < "410";
    if (opening_closing && (qualifier == 'E' || qualifier == 'R')) {
      return meaning + (qualifier == 'E' ? ", opening" : ", closing");
    }
    // Any other qualifier, such as "P401" or "E130", leaves the name as it is.
    if (qualifier == 'R') meaning += " restored";
    return meaning;
  }
  return "";
}

}  // namespace gateway

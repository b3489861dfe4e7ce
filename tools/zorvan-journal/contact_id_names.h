// What the Contact ID event codes the gateway knows mean, for people reading the journal.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

// "burglary", "fire", "periodic test report" ... for the three digits of `code` ("E130" or
// "130"); with the qualifier, an R makes it a restore ("burglary restored") and for openings
// and closings E is the opening, R the closing. Empty for a code it does not know.
std::string ContactIdMeaning(std::string_view code);

}  // namespace gateway

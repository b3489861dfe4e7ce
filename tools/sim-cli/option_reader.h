// How the simulators read their command lines with CLI11: each option as "--name=value" or
// "--name value", read in the order given, with their own words for what is wrong.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim-cli/usage_error.h"

namespace gateway::sim_cli {

// An empty command line for `program`, whose --help shows `description` after the usage line and
// `footer` after the options, the options' texts starting at `column`. CLI11 adds no option of
// its own: the program adds -h, --help as a switch and prints HelpText itself.
std::unique_ptr<CLI::App> NewCommandLine(const std::string& program, const std::string& description,
                                         const std::string& footer, std::size_t column);

// An option without a value (`name` as "--name" or "-h,--help"); `given` runs when it is read.
CLI::Option* AddSwitch(CLI::App& app, const std::string& name, std::function<void()> given,
                       const std::string& description);

// An option with one value, shown as `value_name` in --help; `read` gets the value when the
// option is read, so that of two options that set the same thing the later one counts. `read`
// throws UsageError for a value it cannot take.
CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& value_name,
                      std::function<void(const std::string&)> read, const std::string& description);

// Reads `arguments` (those after the program name) into `app`'s options and returns, in order,
// the ones no option took: unknown options and the program's own words (a simulator's lines).
// Throws UsageError "--name wants a value" or "--name takes no value", or the error of a `read`.
std::vector<std::string> ReadArguments(CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace gateway::sim_cli

// The layout of the simulators' --help.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace gateway::sim_cli {

// The usage line first, then the description, then the options group by group in the order
// they were added, a positional among the options of its group, then the footer.
class HelpFormatter : public CLI::Formatter {
 public:
  // The options' texts start at `column`, continued lines too.
  explicit HelpFormatter(std::size_t column);

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
};

}  // namespace gateway::sim_cli

#include "sim-cli/help_formatter.h"

#include <vector>

namespace gateway::sim_cli {

HelpFormatter::HelpFormatter(std::size_t column) { column_width(column); }

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode /*mode*/) const {
  // Usage first: scripts and people look for it on the first line.
  std::string help = make_usage(app, name) + "\n" + make_description(app);
  // Groups come in the order CLI11 first saw them, and a group left with no options gets no
  // heading.
  for (const std::string& group : app->get_groups()) {
    const std::vector<const CLI::Option*> options =
        app->get_options([&](const CLI::Option* option) { return option->get_group() == group; });
    if (options.empty()) continue;
    help += "\n" + group + ":\n";
    // A positional is formatted within its group, so it is not listed apart from the other
    // options.
    for (const CLI::Option* option : options) help += make_option(option, option->get_positional());
  }
  return help + "\n" + make_footer(app);
}

}  // namespace gateway::sim_cli

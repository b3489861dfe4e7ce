#include "sim-cli/option_reader.h"

#include <algorithm>
#include <utility>

#include "sim-cli/help_formatter.h"

namespace gateway::sim_cli {
namespace {

// Whether `option` wants a value (a switch wants none).
bool TakesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// The arguments as CLI11 should read them, reversed as App::parse takes them. CLI11 alone would
// take "--name=" as "--name" and give it the next argument, and would take a value for a switch
// from "--switch=value" (or "-h=value"); the simulators give such an option the empty value, or
// refuse it.
std::vector<std::string> PrepareArguments(const CLI::App& app,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> prepared;
  std::string waiting;  // an option read as "--name" that takes the next argument, whatever it is
  for (const std::string& argument : arguments) {
    if (!waiting.empty() || !argument.starts_with('-')) {
      prepared.push_back(argument);
      waiting.clear();
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {
      prepared.push_back(argument);  // left to CLI11, which hands it back as unknown
    } else if (!TakesValue(*option)) {
      if (equals != std::string::npos) throw UsageError(name + " takes no value");
      prepared.push_back(argument);
    } else if (equals == std::string::npos) {
      prepared.push_back(argument);
      waiting = name;
    } else if (equals + 1 == argument.size()) {
      prepared.push_back(name);
      prepared.emplace_back();
    } else {
      prepared.push_back(argument);
    }
  }
  if (!waiting.empty()) throw UsageError(waiting + " wants a value");
  std::reverse(prepared.begin(), prepared.end());
  return prepared;
}

}  // namespace

std::unique_ptr<CLI::App> NewCommandLine(const std::string& program, const std::string& description,
                                         const std::string& footer, std::size_t column) {
  auto app = std::make_unique<CLI::App>(description, program);
  app->footer(footer);
  app->formatter(std::make_shared<HelpFormatter>(column));
  app->set_help_flag();
  // Unknown options come back from ReadArguments for the program to name in its own words.
  app->allow_extras();
  return app;
}

CLI::Option* AddSwitch(CLI::App& app, const std::string& name, std::function<void()> given,
                       const std::string& description) {
  return app.add_flag_callback(name, std::move(given), description)->trigger_on_parse();
}

CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& value_name,
                      std::function<void(const std::string&)> read,
                      const std::string& description) {
  return app.add_option_function<std::string>(name, std::move(read), description)
      ->option_text(value_name)
      ->trigger_on_parse();
}

std::vector<std::string> ReadArguments(CLI::App& app, const std::vector<std::string>& arguments) {
  std::vector<std::string> prepared = PrepareArguments(app, arguments);
  try {
    app.parse(prepared);
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  return app.remaining();
}

}  // namespace gateway::sim_cli

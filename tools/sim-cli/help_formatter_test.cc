/*
 * Pins the exact help text of a small command line. LINE, added between two switches, shows up in
 * its "What" group. "-h,--help", added last, joins "Where" after --host, so options keep their
 * group's place in the order in which the groups were first named. With column 16, each option's
 * text and its continued line start at column 16: "  --host HOST" is 13 characters, followed by 3
 * spaces.
 */
#include "sim-cli/help_formatter.h"

#include <gtest/gtest.h>

#include "sim-cli/option_reader.h"

namespace gateway::sim_cli {
namespace {

TEST(HelpFormatterTest, UsageFirstThenEachGroupWithItsPositionalThenTheFooter) {
  std::unique_ptr<CLI::App> app =
      NewCommandLine("tool", "What the tool does.", "Exit status: 0.", 16);
  AddValue(
      *app, "--host", "HOST", [](const std::string&) {}, "where to\nsend")
      ->group("Where");
  app->add_option("LINE")->description("a line")->expected(0, -1)->group("What");
  AddSwitch(
      *app, "--random", [] {}, "draw lines")
      ->group("What");
  AddSwitch(
      *app, "-h,--help", [] {}, "this text")
      ->group("Where");
  EXPECT_EQ(app->help(),
            "Usage: tool [OPTIONS] [LINE...]\n"
            "\n"
            "What the tool does.\n"
            "\n"
            "Where:\n"
            "  --host HOST   where to\n"
            "                send\n"
            "  -h,--help     this text\n"
            "\n"
            "What:\n"
            "  LINE ...      a line\n"
            "  --random      draw lines\n"
            "\n"
            "Exit status: 0.\n");
}

}  // namespace
}  // namespace gateway::sim_cli

// zorvan-ctl: asks a running Zorvan_Server, window or service, how it is, and gives it orders,
// through its control socket.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "gateway/control_socket.h"
#include "zorvan-ctl/control_client.h"

// Reads exactly one subcommand, turns it into one request line and asks the gateway. Help goes to
// stdout with status 0 and a usage error gives status 2. A busy, error or empty answer, or an
// unreachable gateway, gives 1; any other answer is printed with status 0.
int main(int argc, char** argv) {
  using namespace gateway;
  CLI::App app(
      "Asks a running Zorvan_Server (its window or the service) through its control socket.\n"
      "Exit status: 0 when the gateway did what was asked, 1 when it refused or failed or "
      "cannot be reached, 2 on a usage error.",
      "zorvan-ctl");
  // A positive count asks CLI11 for exactly that many subcommands, so none or two is a parse error
  // and exits with 2.
  app.require_subcommand(1);
  std::string control;
  app.add_option("--control", control,
                 "the gateway's control socket (default: the user's gateway at "
                 "$XDG_RUNTIME_DIR/Zorvan_Server/control, else the service's at "
                 "/run/zorvan-server/control)");
  bool json = false;
  CLI::App* status = app.add_subcommand(
      "status",
      "how the gateway is: connected, console, listening, connections, link-test, faults, poll");
  status->add_flag("--json", json, "one JSON object instead of key: value lines");
  std::string account;
  bool off = false;
  CLI::App* poll = app.add_subcommand(
      "poll", "arm the poll request for ACCOUNT (4 characters), as the window's check box does");
  poll->add_option("ACCOUNT", account, "the object's account number");
  poll->add_flag("--off", off, "disarm the poll request");
  CLI::App* connect = app.add_subcommand("connect", "Connect, as the window's button does");
  CLI::App* disconnect =
      app.add_subcommand("disconnect", "Disconnect, as the window's button does");
  CLI::App* reload = app.add_subcommand(
      "reload", "read the DC-09 accounts file again, without dropping a connection");
  try {
    app.parse(argc, argv);
    // Exactly one of ACCOUNT and --off is allowed: off equals !account.empty() both when both are
    // given (true == true) and when neither is (false == false). Throwing inside the try gives it
    // the usage-error exit.
    if (poll->parsed() && off == !account.empty()) {
      throw CLI::ValidationError("poll", "give either ACCOUNT or --off");
    }
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "zorvan-ctl: %s\n", error.what());
    return 2;
  }

  std::string request;
  // Only one subcommand can be parsed, so exactly one of these assignments sets the request.
  if (status->parsed()) request = json ? "status --json" : "status";
  if (poll->parsed()) request = off ? "poll --off" : "poll " + account;
  if (connect->parsed()) request = "connect";
  if (disconnect->parsed()) request = "disconnect";
  if (reload->parsed()) request = "reload";
  // An empty --control falls back to the defaults, with the user's own gateway tried first.
  const std::string path = ControlPathToUse(
      control, {DefaultControlPath("Zorvan_Server"), "/run/zorvan-server/control"});
  try {
    const std::string answer = AskGateway(path, request);
    // Busy answers also start with "error:", so they are checked first and reported with a retry
    // hint rather than printed raw.
    if (IsBusyAnswer(answer)) {
      std::fputs("zorvan-ctl: the gateway is busy; try again\n", stderr);
      return 1;
    }
    std::fputs(answer.c_str(), IsErrorAnswer(answer) ? stderr : stdout);
    // An empty answer counts as a failure even though nothing is printed.
    return IsErrorAnswer(answer) || answer.empty() ? 1 : 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "zorvan-ctl: %s\n", failure.what());
    return 1;
  }
}

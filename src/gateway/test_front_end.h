// A front end for the core's tests: settings in plain fields, and an observer that records what
// the operator would have been told, one text an event.
#pragma once

#include <string>
#include <vector>

#include "channels/serial_port.h"
#include "fixtures/recording_journal.h"
#include "gateway/gateway_observer.h"
#include "gateway/gateway_settings.h"

namespace gateway {

struct TestSettings : GatewaySettings {
  std::string console_port;
  int baud_position = kBaudPosition9600;
  bool use_reserve = false;
  std::string reserve_port;
  std::string listen_address = "127.0.0.1";
  std::string listen_port = "0";
  bool link_tests_on = true;
  std::string period = "11234";

  std::string ConsolePort() override { return console_port; }
  int ConsoleBaudPosition() override { return baud_position; }
  bool UseReserve() override { return use_reserve; }
  std::string ReservePort() override { return reserve_port; }
  std::string ListenAddress() override { return listen_address; }
  std::string ListenPort() override { return listen_port; }
  bool LinkTestsOn() override { return link_tests_on; }
  std::string LinkTestPeriod() override { return period; }
};

// Records "warning: <text>", "information: <text>", "message: <text>", "connected",
// "disconnected", "console failed", "poll changed: on|off, <target>", "failed: <text>"; status
// lines and reserve events go to their own lists.
struct RecordingObserver : GatewayObserver {
  void Tell(Notice kind, const std::string& text) override {
    const char* prefix = kind == Notice::kWarning       ? "warning: "
                         : kind == Notice::kInformation ? "information: "
                                                        : "message: ";
    events.push_back(prefix + text);
  }
  void ConnectedChanged(bool connected) override {
    events.push_back(connected ? "connected" : "disconnected");
  }
  void ConsoleFailed() override { events.push_back("console failed"); }
  void PollChanged(bool armed, const std::string& target) override {
    events.push_back(std::string("poll changed: ") + (armed ? "on, " : "off, ") + target);
  }
  void StatusLine(const std::string& text) override { status_lines.push_back(text); }
  void ReserveReceived(const Bytes& bytes) override { reserve_events.push_back(bytes); }
  void Failed(const std::string& text) override { events.push_back("failed: " + text); }

  std::vector<std::string> events;
  std::vector<std::string> status_lines;
  std::vector<Bytes> reserve_events;
};

}  // namespace gateway

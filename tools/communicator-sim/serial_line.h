// The simulator's end of a serial line to the gateway's reserve port, held as the GSM modem
// holds it: raw 8N1 at 115200 baud without flow control, each line in one write, and the bytes
// that come back judged as the line's outcome.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "communicator-sim/line_channel.h"
#include "communicator-sim/reply_outcome.h"

namespace gateway {

class SerialLine : public LineChannel {
 public:
  // Opens the serial device `path`; throws std::runtime_error with the reason when it cannot.
  explicit SerialLine(std::string path);
  // Gives the device back with the settings it had.
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Drops bytes that came late for an earlier line; a line that has hung up is opened again.
  // Takes no time worth a time-out.
  std::string Ensure(std::chrono::milliseconds timeout) override;
  // One write of the whole line; a driver that takes only part of it is given the rest within
  // a second. False when the line fails; it is then closed.
  bool Send(std::string_view line) override;
  // A line that hangs up before its reply is complete counts as closed.
  std::optional<ReplyOutcome> Collect() override;
  ReplyOutcome Expire() override;
  const std::string& Reply() const override { return reply_; }
  int Descriptor() const override { return fd_; }

 private:
  // The reason when the device cannot be opened and set up, else the empty text.
  std::string Open();
  void Close();

  const std::string path_;
  int fd_ = -1;
  termios saved_{};
  std::string reply_;
  bool hung_up_ = false;
};

}  // namespace gateway

// The service's log: one line on standard error per event, with the level as the `<N>` prefix
// that journald reads (3 error, 4 warning, 5 notice, 6 information).
#pragma once

#include <mutex>
#include <string>

namespace gateway {

enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInformation = 6 };

class ServiceLog {
 public:
  // Writes "<level>text" and a line feed in one write; a text of several lines becomes several
  // log lines of the same level. Safe from any thread.
  void Line(LogLevel level, const std::string& text);

 private:
  std::mutex mutex_;
};

}  // namespace gateway

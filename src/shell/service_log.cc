/*
 * Formats a text as journald-style lines and writes them to standard error under a mutex, so lines
 * from concurrent callers do not interleave.
 */
#include "shell/service_log.h"

#include <unistd.h>

#include <cerrno>

namespace gateway {

void ServiceLog::Line(LogLevel level, const std::string& text) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(level)) + ">";
  std::string lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    // Empty parts are dropped, so "a\r\nb" gives two lines; the first part is kept even when
    // empty, so an empty text still logs one bare prefix.
    if (!part.empty() || lines.empty()) lines += prefix + part + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::lock_guard lock(mutex_);
  std::size_t written = 0;
  while (written < lines.size()) {
    const ssize_t n = ::write(STDERR_FILENO, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace gateway

/*
 * Runs a thread that reads fixed-length lines from the pty master, records each under the mutex
 * and answers according to the account in it. The thread starts in the constructor and is joined
 * in the destructor. thread_ is declared last, so the thread starts only after the other members
 * exist.
 */
#include "communicator-sim/reserve_port_stand_in.h"

#include <chrono>
#include <cstdint>

namespace gateway {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLineLength = 21;
// The thread ends by itself after this long, should a test never stop it.
constexpr auto kLifetime = 60s;

}  // namespace

// "5010 18" is 7 characters, so the account sits at offset 7 of the 21-character line.
std::string LineFrom(const std::string& account) { return "5010 18" + account + "E13001005\x14"; }

ReservePortStandIn::ReservePortStandIn(PtyPair& pair) : pair_(pair), thread_([this] { Serve(); }) {}

ReservePortStandIn::~ReservePortStandIn() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> ReservePortStandIn::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ReservePortStandIn::Serve() {
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  std::string buffer;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    // Reads only what the current line still lacks, in 50 ms slices, so stop_ is checked between
    // reads.
    for (std::uint8_t byte : pair_.ReadExactly(kLineLength - buffer.size(), 50ms)) {
      buffer.push_back(static_cast<char>(byte));
    }
    if (buffer.size() < kLineLength) continue;
    const std::string account = buffer.substr(7, 4);
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(buffer);
    }
    buffer.clear();
    if (account == "0001") pair_.Write(std::vector<std::uint8_t>{0x06});
    if (account == "0003") {
      std::this_thread::sleep_for(300ms);
      pair_.Write(std::vector<std::uint8_t>{0x06});
    }
    if (account == "0005") pair_.Write(std::vector<std::uint8_t>{0x15});
    if (account == "0006") {
      pair_.CloseMaster();
      return;
    }
  }
}

}  // namespace gateway

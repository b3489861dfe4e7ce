// Whether the console answers, as the exchanges with it tell: a serial line has no hang-up, so a
// console program that hangs or a pulled cable looks like a console that does not answer. Two
// signs, each with the moment it began: link tests that read nothing, and frames (relayed
// messages, reports) that got no reply of exactly 4 bytes, three in a row. Any thread tells it
// what an exchange got; the main thread asks how it is.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace gateway {

class ConsoleHealth {
 public:
  using Clock = std::chrono::system_clock;
  // Frames in a row without an acknowledgement that make the console count as not answering.
  static constexpr int kUnacknowledgedInARow = 3;

  struct State {
    // Since when link tests read nothing; none while they read replies.
    std::optional<Clock::time_point> link_tests_failing_since;
    // Since when frames go unacknowledged (the first of kUnacknowledgedInARow or more).
    std::optional<Clock::time_point> frames_failing_since;

    bool Answering() const { return !link_tests_failing_since && !frames_failing_since; }
    // The earlier of the two moments; none while it answers.
    std::optional<Clock::time_point> SilentSince() const;
    friend bool operator==(const State&, const State&) = default;
  };

  // A link test read a reply (any length) or nothing, at `when`.
  void LinkTest(bool answered, Clock::time_point when = Clock::now());
  // A frame went to the console and got a reply of exactly 4 bytes, or not, at `when`.
  void Frame(bool acknowledged, Clock::time_point when = Clock::now());
  // Forgets both signs: a new Connect may lead to another console.
  void Reset();
  State Now() const;

 private:
  mutable std::mutex mutex_;
  State state_;
  int unacknowledged_ = 0;
  std::optional<Clock::time_point> first_unacknowledged_;
};

}  // namespace gateway

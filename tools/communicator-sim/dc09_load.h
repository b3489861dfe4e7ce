// A mixed DC-09 load: many panels on their own connections, supervision and alarms mixed, as
// the existing --load is for receiver lines.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <random>
#include <vector>

#include "communicator-sim/dc09_exchange.h"
#include "communicator-sim/dc09_plan.h"
#include "communicator-sim/sim_runner.h"
#include "dc09/clock.h"
#include "dc09/pad_source.h"

namespace gateway {

// The messages of a load, drawn with `plan.seed` (the same seed, the same messages): the
// kind by `plan.mix`; an ADM-CID event from `plan.events`, else one of kRandomCodes in a zone
// from 001 to 032, partition 01; SIA-DCS data `plan.sia`, else "Nri1/" and one of kLoadSiaCodes
// with a zone from 1 to 32. Connection c of `connections` sends for accounts c, c +
// connections, c + 2 x connections... below plan.account_count in turn (c modulo the count
// when there are fewer accounts), each account counting its own sequence.
class LoadMessages {
 public:
  LoadMessages(const Dc09Plan& plan, int connections);
  // The next message of `connection`.
  Dc09Message Next(int connection);

 private:
  // A plain remainder, not a distribution: the engine's output is fixed by the standard, the
  // distributions are not.
  std::size_t Draw(std::size_t below) { return static_cast<std::size_t>(engine_() % below); }

  const Dc09Plan& plan_;
  std::size_t connections_;
  std::mt19937_64 engine_;
  std::vector<int> seqs_;          // by account
  std::vector<std::size_t> turn_;  // by connection: its messages so far
};

inline constexpr const char* kLoadSiaCodes[] = {"BA", "BR", "FA", "FR", "TA", "TR",
                                                "OP", "CL", "YT", "YR", "RP"};

// Opens `load.connections` links to `receiver` one a millisecond, then sends LoadMessages at
// `load.rate` for `load.duration`: each connection at its share of the rate and never before
// the verdict of its previous message is known, each reply checked as in a sequence. A
// connection the receiver closed is opened again for its next message. Waits for the verdicts
// of the last messages before it returns.
Dc09Result RunDc09Load(const sockaddr_in& receiver, const Dc09Plan& plan, const LoadPlan& load,
                       const dc09::Clock& clock, dc09::PadSource& pad);

}  // namespace gateway

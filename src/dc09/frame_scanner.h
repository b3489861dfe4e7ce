// Finding frames in received bytes: a TCP stream, fed as it arrives in any split, and a UDP
// datagram, which holds one message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dc09/frame.h"

namespace gateway::dc09 {

// What FrameScanner::Next found.
struct ScanResult {
  enum class Kind {
    kNeedMore,  // no whole frame yet
    kFrame,     // `frame` holds the next one (its CRC and length are not checked yet)
    kTooLong,   // a frame runs over kMaxFrameBytes: the connection must close
  };
  Kind kind = Kind::kNeedMore;
  Frame frame;
};

// The frames of one TCP connection. A frame starts at an LF with a valid header (bytes before
// an LF are skipped) and ends at the CR where its length says, read as hex or, for the panels
// that write it so, as decimal. A body holds no LF, so an LF before that CR ends the frame at
// its first CR (a frame with a wrong length: the check rejects it) or, without a CR, shows the
// bytes so far to be junk.
class FrameScanner {
 public:
  // Appends bytes as they arrive.
  void Feed(std::string_view bytes);

  // The next frame in the bytes fed so far; call until it needs more.
  ScanResult Next();

  // As Next, for when no more bytes will come: a frame whose length points beyond the bytes
  // held ends at its first CR instead of waiting.
  ScanResult Finish();

 private:
  ScanResult Scan(bool at_end);
  void Consume(std::size_t count);
  ScanResult TakeFrame(std::size_t cr_at, CrcForm form);

  std::string buffer_;
  // How far the frame at the buffer's start was looked at, so that a frame fed a byte at a
  // time is not scanned from its start for every byte.
  std::size_t scanned_ = 0;
  std::optional<std::size_t> first_cr_;
};

// The frame in one UDP datagram: from its first LF with a valid header to the CR its length
// gives (or its first CR when the length is wrong); nullopt when it holds none.
std::optional<Frame> FrameOfDatagram(std::string_view datagram);

}  // namespace gateway::dc09

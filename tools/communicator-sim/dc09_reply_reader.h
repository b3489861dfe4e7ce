// The replies in what a DC-09 receiver sends back, read by their framing (LF, CRC, length, CR)
// and never by how the bytes happened to arrive: from a TCP stream fed in any split, or from one
// UDP datagram.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

struct ReplyPiece {
  enum class Kind {
    kFrame,  // LF, CRC (4 hex digits or 2 bytes), 4-character length, body, CR, the length
             // matching the body (the CRC is not checked here)
    kJunk,   // bytes that are no such frame
  };
  Kind kind = Kind::kJunk;
  std::string bytes;
  std::string why;  // for junk
};

class ReplyReader {
 public:
  // Appends bytes as they arrive.
  void Feed(std::string_view bytes);
  // The next frame or junk; nullopt while what is held may still become a frame.
  std::optional<ReplyPiece> Next();
  // Once no more bytes will come for now (time-out, close): what is held, as junk; nullopt when
  // nothing is.
  std::optional<ReplyPiece> Rest();
  bool Holding() const { return !buffer_.empty(); }
  void Clear() { buffer_.clear(); }

 private:
  ReplyPiece Take(std::size_t count, ReplyPiece::Kind kind, std::string why);

  std::string buffer_;
};

// The reply a datagram holds: exactly one frame, else junk saying why.
ReplyPiece ReplyOfDatagram(std::string_view datagram);

}  // namespace gateway

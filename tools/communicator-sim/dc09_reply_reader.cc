#include "communicator-sim/dc09_reply_reader.h"

#include <algorithm>

#include "dc09/frame.h"
#include "dc09/hex.h"

namespace gateway {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

void ReplyReader::Feed(std::string_view bytes) { buffer_.append(bytes); }

ReplyPiece ReplyReader::Take(std::size_t count, ReplyPiece::Kind kind, std::string why) {
  ReplyPiece piece{kind, buffer_.substr(0, count), std::move(why)};
  buffer_.erase(0, count);
  return piece;
}

std::optional<ReplyPiece> ReplyReader::Next() {
  if (buffer_.empty()) return std::nullopt;
  if (buffer_[0] != kLf) {
    // All the junk in one piece: up to the LF, or Rest() gives it.
    const std::size_t lf = buffer_.find(kLf);
    if (lf == std::string::npos) return std::nullopt;
    return Take(lf, ReplyPiece::Kind::kJunk, Bytes(lf) + " before the LF");
  }
  // The body starts with '"', 7 bytes after the LF behind a 2-byte CRC, 9 behind 4 hex digits:
  // the 2-byte CRC may hold any value, even LF or CR, so the form is known by where the '"' is.
  std::size_t body_at;
  if (buffer_.size() >= 8 && buffer_[7] == '"') {
    body_at = 7;
  } else if (buffer_.size() >= 10 && buffer_[9] == '"') {
    body_at = 9;
  } else if (buffer_.size() < 10) {
    return std::nullopt;
  } else {
    const std::size_t lf = buffer_.find(kLf, 1);
    if (lf == std::string::npos && buffer_.size() <= dc09::kMaxFrameBytes) return std::nullopt;
    return Take(lf == std::string::npos ? buffer_.size() : lf, ReplyPiece::Kind::kJunk,
                "no '\"' where a body starts after an LF");
  }
  const std::string_view length_field = std::string_view(buffer_).substr(body_at - 4, 4);
  const std::optional<std::uint32_t> length = dc09::ReadHex(length_field);
  if (!length) {
    const std::size_t cr = buffer_.find(kCr, body_at);
    if (cr == std::string::npos) {
      if (buffer_.size() <= dc09::kMaxFrameBytes) return std::nullopt;
      return Take(buffer_.size(), ReplyPiece::Kind::kJunk,
                  "the length \"" + std::string(length_field) + "\" is not 4 hex digits");
    }
    return Take(cr + 1, ReplyPiece::Kind::kJunk,
                "the length \"" + std::string(length_field) + "\" is not 4 hex digits");
  }
  const std::size_t cr_at = body_at + *length;
  // A body holds neither CR nor LF: the first CR before the next frame's LF ends this one.
  const std::size_t next_lf = buffer_.find(kLf, body_at);
  std::size_t first_cr = buffer_.find(kCr, body_at);
  if (first_cr > next_lf) first_cr = std::string::npos;
  if (first_cr == cr_at) return Take(cr_at + 1, ReplyPiece::Kind::kFrame, "");
  if (first_cr != std::string::npos) {
    const std::size_t actual = first_cr - body_at;
    std::string why = "the length " + std::string(length_field) + " gives " +
                      std::to_string(*length) + " bytes but the body up to the CR has " +
                      std::to_string(actual);
    if (dc09::ReadDecimalDigits(length_field) == actual) why += " (the length is in decimal)";
    return Take(first_cr + 1, ReplyPiece::Kind::kJunk, std::move(why));
  }
  // Without a CR the wrong length is told once the next LF, or 4 KiB, shows the frame's end.
  if (next_lf == std::string::npos && buffer_.size() <= std::max(cr_at, dc09::kMaxFrameBytes)) {
    return std::nullopt;
  }
  return Take(next_lf == std::string::npos ? buffer_.size() : next_lf, ReplyPiece::Kind::kJunk,
              "no CR where the length " + std::string(length_field) + " ends the body");
}

std::optional<ReplyPiece> ReplyReader::Rest() {
  if (buffer_.empty()) return std::nullopt;
  const bool started = buffer_[0] == kLf;
  return Take(buffer_.size(), ReplyPiece::Kind::kJunk,
              started ? "an incomplete frame of " + Bytes(buffer_.size())
                      : Bytes(buffer_.size()) + " before the LF");
}

ReplyPiece ReplyOfDatagram(std::string_view datagram) {
  if (datagram.empty()) return {ReplyPiece::Kind::kJunk, "", "an empty datagram"};
  ReplyReader reader;
  reader.Feed(datagram);
  std::optional<ReplyPiece> piece = reader.Next();
  if (!piece) return *reader.Rest();
  if (piece->kind == ReplyPiece::Kind::kFrame && reader.Holding()) {
    return {ReplyPiece::Kind::kJunk, std::string(datagram),
            "the datagram goes on for " + Bytes(datagram.size() - piece->bytes.size()) +
                " after the frame's CR"};
  }
  if (piece->kind == ReplyPiece::Kind::kJunk) piece->bytes = std::string(datagram);
  return *piece;
}

}  // namespace gateway

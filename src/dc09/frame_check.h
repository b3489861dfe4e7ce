// Whether a frame's CRC and length fit its body, and in which of the two forms seen in the field.
#pragma once

#include <string>

#include "dc09/frame.h"

namespace gateway::dc09 {

enum class FrameForm {
  kStandard,       // the CRC over the body, the length in hex
  kCrcIncludesCr,  // one maker's form: the CRC over the body and the CR, the length in decimal;
                   // good only from an account marked crc-includes-cr
  kBad,            // no reply at all
};

struct FrameCheck {
  FrameForm form = FrameForm::kBad;
  std::string reason;  // why a bad frame is bad, for the journal and the log
};

// Compares the CRC and length (either case) of a frame that a scanner found with its body. The
// standard form wins when both fit.
FrameCheck CheckFrame(const Frame& frame);

}  // namespace gateway::dc09

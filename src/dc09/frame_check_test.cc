/*
 * A table test of CheckFrame. Each case gives the expected form and the exact reason. The cases
 * cover both cases of hex digits, the binary CRC, the decimal-length form and each kind of
 * mismatch.
 */
#include "dc09/frame_check.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway::dc09 {
namespace {

// Builds a frame directly, without a scanner, so the check can be given any bytes. The CRC form
// defaults to hex.
Frame FrameFrom(std::string bytes, CrcForm form = CrcForm::kHex) {
  Frame frame;
  frame.bytes = std::move(bytes);
  frame.crc_form = form;
  return frame;
}

TEST(CheckFrame, TellsTheFormThatFitsTheBodyAndWhyABadFrameIsBad) {
  struct Case {
    const char* name;
    Frame frame;
    FrameForm form;
    std::string reason;
  };
  // Worked numbers: "001c" is 28. In the binary cases, "\n\r" is CRC 0x0A0D, and "\n\n" shows as
  // 0A0A. "0021" read as decimal is 21, the body's size, but read as hex it is 33. "0015" read as
  // hex is 21, so that frame is judged against the standard CRC 4ABF. "0021" with CRC 4ABF is
  // judged against the with-CR CRC 75CA.
  const Case cases[] = {
      {"standard", FrameFrom("\nDBA30013\"NULL\"0001L0#1234[]\r"), FrameForm::kStandard, ""},
      {"lower-case CRC", FrameFrom("\ndba30013\"NULL\"0001L0#1234[]\r"), FrameForm::kStandard, ""},
      {"lower-case length", FrameFrom("\n5f05001c\"NULL\"0001R1234L0#12345678[]\r"),
       FrameForm::kStandard, ""},
      {"binary CRC",
       FrameFrom(std::string("\n\n\r0013\"NULL\"9390L0#1003[]\r", 27), CrcForm::kBinary),
       FrameForm::kStandard, ""},
      {"CRC over body and CR, decimal length", FrameFrom("\n75CA0021\"NULL\"0004R1L0#4321[]\r"),
       FrameForm::kCrcIncludesCr, ""},
      {"wrong CRC", FrameFrom("\nDBA40013\"NULL\"0001L0#1234[]\r"), FrameForm::kBad,
       "CRC DBA4 for a body whose CRC is DBA3"},
      {"wrong binary CRC",
       FrameFrom(std::string("\n\n\n0013\"NULL\"9390L0#1003[]\r", 27), CrcForm::kBinary),
       FrameForm::kBad, "CRC 0A0A for a body whose CRC is 0A0D"},
      {"wrong length", FrameFrom("\nDBA30014\"NULL\"0001L0#1234[]\r"), FrameForm::kBad,
       "length 0014 for a body of 19 bytes"},
      {"CRC over body and CR with a hex length", FrameFrom("\n75CA0015\"NULL\"0004R1L0#4321[]\r"),
       FrameForm::kBad, "CRC 75CA for a body whose CRC is 4ABF"},
      {"standard CRC with a decimal length", FrameFrom("\n4ABF0021\"NULL\"0004R1L0#4321[]\r"),
       FrameForm::kBad, "CRC 4ABF for a body whose CRC with its CR is 75CA"},
  };
  // Each failure names its case.
  for (const Case& c : cases) {
    const FrameCheck check = CheckFrame(c.frame);
    EXPECT_EQ(check.form, c.form) << c.name;
    EXPECT_EQ(check.reason, c.reason) << c.name;
  }
}

}  // namespace
}  // namespace gateway::dc09

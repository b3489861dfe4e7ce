/*
 * Tests the option reader with a fixture whose callbacks log each option they read, in order, into
 * read_, while left_ holds what ReadArguments handed back. Each test can therefore check both the
 * order of reading and the leftovers. ErrorOf turns a UsageError into its message, or "accepted"
 * when reading passes, so the error cases compare plain strings.
 */
#include "sim-cli/option_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gateway::sim_cli {
namespace {

using ::testing::ElementsAre;

// A small command line that writes down what it reads, in order.
class OptionReaderTest : public ::testing::Test {
 protected:
  // The description, footer and column only shape the help text, which these tests never print.
  OptionReaderTest() : app_(NewCommandLine("tool", "", "", 10)) {
    AddValue(
        *app_, "--name", "TEXT",
        [&](const std::string& value) { read_.push_back("name=" + value); }, "");
    AddValue(
        *app_, "--number", "N",
        [&](const std::string& value) {
          // A refusal thrown from inside a read callback leaves ReadArguments unchanged, so the
          // tests can see which value, even an empty one, reached the callback.
          if (value != "1") throw UsageError("--number wants 1, not \"" + value + "\"");
          read_.push_back("number");
        },
        "");
    AddSwitch(
        *app_, "-s,--switch", [&] { read_.push_back("switch"); }, "");
  }

  std::vector<std::string> Read(const std::vector<std::string>& arguments) {
    // read_ grows across calls to Read on one fixture, but each TEST_F builds a fresh fixture.
    left_ = ReadArguments(*app_, arguments);
    return read_;
  }

  std::string ErrorOf(const std::vector<std::string>& arguments) {
    try {
      Read(arguments);
    } catch (const UsageError& error) {
      return error.what();
    }
    return "accepted";
  }

  std::unique_ptr<CLI::App> app_;
  std::vector<std::string> read_;
  std::vector<std::string> left_;
};

TEST_F(OptionReaderTest, ReadsInTheOrderGivenAndHandsBackWhatNoOptionTook) {
  // "-", "" and "[b,c]" are not options, and "--other=3" and "-5" name no known option, so all of
  // them reach left_ as written, in their original order.
  EXPECT_THAT(Read({"a", "--name=x", "--switch", "[b,c]", "--name", "y", "-", "--number", "1", "",
                    "-s", "--other=3", "-5", "--", "--name=z"}),
              ElementsAre("name=x", "switch", "name=y", "number", "switch"));
  // After "--" CLI11 takes nothing for an option: the program sees the rest as it was written.
  EXPECT_THAT(left_, ElementsAre("a", "[b,c]", "-", "", "--other=3", "-5", "--", "--name=z"));
}

TEST_F(OptionReaderTest, AValueIsTheNextArgumentWhateverItLooksLike) {
  EXPECT_THAT(Read({"--name", "--switch", "--name", "-s", "--name", "--name=q", "--name", "-7"}),
              ElementsAre("name=--switch", "name=-s", "name=--name=q", "name=-7"));
  EXPECT_THAT(left_, ElementsAre());
}

TEST_F(OptionReaderTest, AnEmptyValueAfterTheEqualsSignIsTheValue) {
  EXPECT_THAT(Read({"--name=", "--switch"}), ElementsAre("name=", "switch"));
  EXPECT_EQ(ErrorOf({"--number=", "--switch"}), "--number wants 1, not \"\"");
}

TEST_F(OptionReaderTest, NamesTheOptionThatIsWrong) {
  EXPECT_EQ(ErrorOf({"--switch", "--name"}), "--name wants a value");
  EXPECT_EQ(ErrorOf({"--number", "1", "--number"}), "--number wants a value");
  // Every spelling with "=" is refused, even "=" with nothing after it; the message names the part
  // before "=", such as "-s" for "-s=1".
  for (const char* with_value : {"--switch=yes", "--switch=true", "--switch=", "-s=1"}) {
    const std::string name = std::string(with_value).substr(0, std::string(with_value).find('='));
    EXPECT_EQ(ErrorOf({with_value}), name + " takes no value") << with_value;
  }
  EXPECT_EQ(ErrorOf({"--number", "2"}), "--number wants 1, not \"2\"");
}

}  // namespace
}  // namespace gateway::sim_cli

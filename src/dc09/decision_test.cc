/*
 * Drives Decide end to end on whole datagrams. Each one goes through FrameOfDatagram, then Decide,
 * against a fixed account table, a clock fixed at kNoon and a pad source with a fixed string, so
 * every reply, encrypted ACKs included, is predictable byte for byte. The main table pairs each
 * frame with its outcome, immediate reply, console lines, later ACK and reason. The other tests
 * check the refuse-unlisted policy, the fields read from a message, and that a later ACK takes the
 * clock at the moment it is built.
 */
#include "dc09/decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc09/frame_scanner.h"
#include "fixtures/dc09_fakes.h"

namespace gateway::dc09 {
namespace {

using namespace std::chrono;

// The receiver's clock: 12:00:00 UTC, 14:00:00 local.
const sys_seconds kNoon = sys_days(year(2024) / March / 15) + hours(12);

// Each line gives the account as received, the console object, a hex key or '-' for none, then
// optional flags. Keys of 32, 48 and 64 hex digits serve the AES-128, AES-192 and AES-256 cases.
// ABCD12 shows that a listed account need not have 4 digits, and 4321, BEEF and CAFE carry the
// crc-includes-cr flag and the two timestamp modes.
const char kAccounts[] =
    "1234   1234 -\n"
    "5678   5678 000102030405060708090A0B0C0D0E0F\n"
    "9ABC   0042 000102030405060708090A0B0C0D0E0F1011121314151617\n"
    "DEF0   0043 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "ABCD12 0044 000102030405060708090A0B0C0D0E0F plain-allowed\n"
    "4321   0045 - crc-includes-cr\n"
    "BEEF   0046 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F timestamps=off\n"
    "CAFE   0047 000102030405060708090A0B0C0D0E0F timestamps=local\n";

class DecideTest : public testing::Test {
 protected:
  // Unlisted accounts are accepted unless a test asks otherwise, as the unlisted 4-digit case in
  // the table needs.
  Decision DecideOn(const std::string& datagram,
                    UnlistedAccounts unlisted = UnlistedAccounts::kAccept) {
    const std::optional<Frame> frame = FrameOfDatagram(datagram);
    // A datagram with no frame fails the test and yields a default Decision, kRejected with every
    // field empty, so the comparisons that follow fail rather than crash.
    if (!frame) {
      ADD_FAILURE() << "no frame in the datagram";
      return {};
    }
    // LaterAck uses the same fixture clock and pad, so moving the clock between the two calls
    // changes only the later ACK.
    return Decide(*frame, accounts_.accounts, unlisted, clock_, pad_);
  }

  // The ACK once the console took every event, as the caller builds it then.
  std::string LaterAck(const Decision& decision) {
    // Empty when the decision holds no recipe, as for rejected, refused and not-understood
    // outcomes.
    return decision.ack ? AckReply(*decision.ack, clock_, pad_) : "";
  }

  // The main test asserts that this parse produced no errors before running its table.
  const AccountsFile accounts_ = ParseAccounts(kAccounts);
  // Local time is two hours ahead of UTC, so the timestamps=local NAK reads 14:00:00 while every
  // other NAK reads 12:00:00.
  FixedClock clock_{kNoon, hours(2)};
  // With the pad and the clock fixed, an encrypted ACK depends only on its key and time: every
  // noon ACK for account 5678 is the same ciphertext, whatever its sequence.
  FixedPadSource pad_{"0123456789"};
};

// Every frame and its exact reply. Frames and replies were written with an independent CRC and
// `openssl enc -aes-<bits>-cbc -nopad -K <key> -iv 0` (the message pads are "abc..."; ours are
// "0123456789").
TEST_F(DecideTest, AnswersEachFrameWithItsExactReply) {
  struct Case {
    const char* name;
    // Binary-CRC frames split their string literal so that the CRC escape is not extended by the
    // hex digits of the length that follows.
    std::string frame;
    Outcome outcome;
    // Its CRC takes the frame's form, hex or binary, as the binary cases show.
    std::string reply;                              // sent at once
    std::vector<std::optional<std::string>> lines;  // for the console; nullopt: untranslated
    std::string ack;                                // sent once the console acknowledged every line
    std::string reason;
  };
  // The cases follow Decide's order of checks: accepted plain frames in each CRC form and head
  // shape, SIA parsing, the body-and-CR CRC, unlisted accounts, the three AES key sizes, the
  // timestamp window, account policy and decryption failures, unknown IDs and unreadable data, and
  // last the CRC and length errors. The window is 40 s early accepted and 41 s refused, 20 s late
  // accepted and 21 s refused. Every NAK carries the receiver's time and a fixed head; a DUH
  // echoes the head when it could be read.
  const Case cases[] = {
      {"plain ADM-CID",
       "\nDFBF0029\"ADM-CID\"0001R1L0#1234[#1234|1130 01 005]\r",
       Outcome::kForConsole,
       "",
       {"5010 181234E13001005\x14"},
       "\n1EB60014\"ACK\"0001R1L0#1234[]\r",
       ""},
      {"plain NULL",
       "\n2A9B0015\"NULL\"0002R1L0#1234[]\r",
       Outcome::kAcknowledged,
       "\n1AB20014\"ACK\"0002R1L0#1234[]\r",
       {},
       "",
       ""},
      {"lower-case hex, keyed account plain-allowed",
       "\n4052002f\"ADM-CID\"0003R1fL0a#abcd12[#ABCD12|3130 02 007]\r",
       Outcome::kForConsole,
       "",
       {"5010 180044R13002007\x14"},
       "\n18160018\"ACK\"0003R1fL0a#abcd12[]\r",
       ""},
      {"binary CRC",
       "\n\"\x93"
       "0015\"NULL\"0004R1L0#1234[]\r",
       Outcome::kAcknowledged,
       "\n\x12\xBA"
       "0014\"ACK\"0004R1L0#1234[]\r",
       {},
       "",
       ""},
      {"no L",
       "\n62A20013\"NULL\"0005R1#1234[]\r",
       Outcome::kAcknowledged,
       "\nA2C00012\"ACK\"0005R1#1234[]\r",
       {},
       "",
       ""},
      {"no R or L, a plain timestamp far off",
       "\n7A390025\"NULL\"0006#1234[]_01:02:03,01-01-2020\r",
       Outcome::kAcknowledged,
       "\n9D740010\"ACK\"0006#1234[]\r",
       {},
       "",
       ""},
      {"extended data",
       "\nEC86004A\"SIA-DCS\"0007L0#1234[#1234|Nri1/BA5][X030E12345][Y52N12345][MABCDEF012345]\r",
       Outcome::kForConsole,
       "",
       {"5010 181234E13001005\x14"},
       "\n04210012\"ACK\"0007L0#1234[]\r",
       ""},
      {"several SIA codes",
       "\nCF6D003C\"SIA-DCS\"0008L0#1234[#1234|Nri2/BA5/ri3/FR12/OP7/XX1|AFront]\r",
       Outcome::kForConsole,
       "",
       {"5010 181234E13002005\x14", "5010 181234R11003012\x14", "5010 181234E40103007\x14",
        std::nullopt},
       "\n34110012\"ACK\"0008L0#1234[]\r",
       ""},
      {"SIA elements back to back",
       "\n8069002D\"SIA-DCS\"0009L0#1234[#1234|Nri1ti03:23:23BA5]\r",
       Outcome::kForConsole,
       "",
       {"5010 181234E13001005\x14"},
       "\nF1400012\"ACK\"0009L0#1234[]\r",
       ""},
      {"CRC over body and CR, decimal length",
       "\n815E0039\"ADM-CID\"0010L0#4321[#4321|1130 01 005]\r",
       Outcome::kForConsole,
       "",
       {"5010 180045E13001005\x14"},
       "\n4AB80012\"ACK\"0010L0#4321[]\r",
       ""},
      {"CRC over body and CR from an account not marked",
       "\n7FA70019\"NULL\"0011L0#1234[]\r",
       Outcome::kRejected,
       "",
       {},
       "",
       "CRC over the body and CR, from account 1234, which is not marked crc-includes-cr"},
      {"CRC over body and CR, head unreadable",
       "\nA3230017\"NULL\"43L0#4321[]\r",
       Outcome::kRejected,
       "",
       {},
       "",
       "CRC over the body and CR, and the sequence is not 4 decimal digits"},
      {"unlisted account of 4 decimal digits",
       "\n74D70027\"ADM-CID\"0012L0#0777[#0777|1602 00 000]\r",
       Outcome::kForConsole,
       "",
       {"5010 180777E60200000\x14"},
       "\n09090012\"ACK\"0012L0#0777[]\r",
       ""},
      {"AES-128 ADM-CID",
       "\n9BE00078\"*ADM-CID\"0013R1L0#5678["
       "AF4101CB51DFA1B2BBF81E2847F07C38FF79108490731360734B016B51DD48DABC15EF79BCC660F45AEECB6BB25"
       "12094\r",
       Outcome::kForConsole,
       "",
       {"5010 185678E13001005\x14"},
       "\nA5BE0054\"*ACK\"0013R1L0#5678["
       "2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8\r",
       ""},
      {"AES-192 NULL",
       "\n8D150055\"*NULL\"0014R1L0#9ABC["
       "115AEA616AF9A0F7765E06EF8F2BBC4B84F869DE522B1EA6CEF94BD039FD4A67\r",
       Outcome::kAcknowledged,
       "\n6E8E0054\"*ACK\"0014R1L0#9ABC["
       "1001F3F56C55821EF6386D7033D550FEBD2BBE4A3A2BDF114D68EA77B25D398C\r",
       {},
       "",
       ""},
      {"AES-256 SIA-DCS",
       "\n2ED10078\"*SIA-DCS\"0015R1L0#DEF0["
       "3BC2CC6F0A53A71639D17DA8450F8EF854EECE527325B7CF0E8499CA1EF66CA0C1999A488D5D9CC08E9C0DCFE28"
       "434A2\r",
       Outcome::kForConsole,
       "",
       {"5010 180043E11001003\x14"},
       "\n4E170054\"*ACK\"0015R1L0#DEF0["
       "4899790DF4B5F50FC664ABD922258372DDC66DB1A464DF28C17F489A1AAA8950\r",
       ""},
      {"encrypted NULL without |",
       "\n6AA20053\"*NULL\"0016L0#5678["
       "29E031E0E787D97B52FF0DDEABE1AFABFCC7247AC8CB03DA6AE95A55F7143DD7\r",
       Outcome::kAcknowledged,
       "\n3F7D0052\"*ACK\"0016L0#5678["
       "2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8\r",
       {},
       "",
       ""},
      {"lower-case ciphertext, binary CRC",
       "\n_\xFA"
       "0053\"*NULL\"0017L0#5678["
       "05ba7bff00a681528f4eae544a20406739aba36c86761ef50516368511c9c3f2\r",
       Outcome::kAcknowledged,
       "\n\xEE/"
       "0052\"*ACK\"0017L0#5678[2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8\r",
       {},
       "",
       ""},
      {"timestamp 40 s early",
       "\n55370053\"*NULL\"0018L0#5678["
       "A605D2FA477D688769357E7744633F2BD8DC5CE82FAE2ACEB3B8274FB6D83A2C\r",
       Outcome::kAcknowledged,
       "\n120E0052\"*ACK\"0018L0#5678["
       "2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8\r",
       {},
       "",
       ""},
      {"timestamp 41 s early",
       "\nF7060053\"*NULL\"0019L0#5678["
       "A605D2FA477D688769357E7744633F2B70095FBB078B04503C159DBEE75DE0D7\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "timestamp 11:59:19,03-15-2024 is 41 s before the receiver's clock"},
      {"timestamp 20 s late",
       "\n21260053\"*NULL\"0020L0#5678["
       "05BA7BFF00A681528F4EAE544A2040676C56ED86596E39869F866678D64383E5\r",
       Outcome::kAcknowledged,
       "\n1F640052\"*ACK\"0020L0#5678["
       "2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8\r",
       {},
       "",
       ""},
      {"timestamp 21 s late",
       "\nF95B0053\"*NULL\"0021L0#5678["
       "05BA7BFF00A681528F4EAE544A204067911DFEB81B84FE8DB264F0F56E86BE29\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "timestamp 12:00:21,03-15-2024 is 21 s after the receiver's clock"},
      {"timestamp 41 s early, binary CRC",
       "\n\xF7\x06"
       "0053\"*NULL\"0019L0#5678["
       "A605D2FA477D688769357E7744633F2B70095FBB078B04503C159DBEE75DE0D7\r",
       Outcome::kRefused,
       "\n\xC6\xF1"
       "0025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "timestamp 11:59:19,03-15-2024 is 41 s before the receiver's clock"},
      {"timestamps=off, a timestamp far off",
       "\n2E550053\"*NULL\"0022L0#BEEF["
       "1217551646F19CB6C09315E95C71F83EA63D573A8A1BECFB62E92C8EB4669129\r",
       Outcome::kAcknowledged,
       "\n1C920052\"*ACK\"0022L0#BEEF["
       "4899790DF4B5F50FC664ABD922258372DDC66DB1A464DF28C17F489A1AAA8950\r",
       {},
       "",
       ""},
      {"timestamps=off, no timestamp",
       "\nFEF20033\"*NULL\"0023L0#BEEF[C2BA71D41A19F1F6DA2F9B49CBEDEAA0\r",
       Outcome::kAcknowledged,
       "\nCDC00052\"*ACK\"0023L0#BEEF["
       "4899790DF4B5F50FC664ABD922258372DDC66DB1A464DF28C17F489A1AAA8950\r",
       {},
       "",
       ""},
      {"timestamps=local, local time",
       "\nA7BE0053\"*NULL\"0024L0#CAFE["
       "960BA7B504A1D6B3CC4ABFC1C6F5A62052CDDE64B84E791C35E6EDE25BD9482C\r",
       Outcome::kAcknowledged,
       "\nDDA10052\"*ACK\"0024L0#CAFE["
       "58780170C866DBB12C37FCA36C8ECCF31F48FA6EEAA367E21A7ECC439108AD50\r",
       {},
       "",
       ""},
      {"timestamps=local, UTC",
       "\nD9E00053\"*NULL\"0025L0#CAFE["
       "05BA7BFF00A681528F4EAE544A20406739ABA36C86761EF50516368511C9C3F2\r",
       Outcome::kRefused,
       "\n4F110025\"NAK\"0000R0L0A0[]_14:00:00,03-15-2024\r",
       {},
       "",
       "timestamp 12:00:00,03-15-2024 is 7200 s before the receiver's clock"},
      {"encrypted without timestamp",
       "\n74D90033\"*NULL\"0026L0#5678[85738E3A22464779096BAE921F3F9BCA\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "an encrypted message without a timestamp"},
      {"unlisted account of 5 digits",
       "\nB2DF0014\"NULL\"0027L0#12345[]\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "account 12345 is not listed and not 4 decimal digits"},
      {"unlisted account of 4 hex digits",
       "\nEE820013\"NULL\"0028L0#12AB[]\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "account 12AB is not listed and not 4 decimal digits"},
      {"unlisted account, encrypted",
       "\nA7570053\"*NULL\"0029L0#0777["
       "05BA7BFF00A681528F4EAE544A20406739ABA36C86761EF50516368511C9C3F2\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "account 0777 is not listed, so has no key"},
      {"keyed account, plain",
       "\n2DCC0013\"NULL\"0030L0#5678[]\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "account 5678 has a key, and the message is plain"},
      {"account without key, encrypted",
       "\nFEFD0053\"*NULL\"0031L0#1234["
       "05BA7BFF00A681528F4EAE544A20406739ABA36C86761EF50516368511C9C3F2\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "account 1234 has no key"},
      {"wrong key",
       "\nDA160053\"*NULL\"0032L0#5678["
       "5BCF62A031BB7E6C3DDF7E795E6627E4298346D1D96549D86E092DD02E072166\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "does not decrypt with the key of account 5678: the decrypted pad is over 16 bytes"},
      {"ciphertext not whole blocks",
       "\n6145001B\"*NULL\"0033L0#5678[00112233\r",
       Outcome::kRefused,
       "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r",
       {},
       "",
       "does not decrypt with the key of account 5678: the encrypted part is not whole 16-byte "
       "blocks"},
      {"unknown ID",
       "\n378B0014\"FOO\"0034R1L0#1234[]\r",
       Outcome::kNotUnderstood,
       "\nA1670014\"DUH\"0034R1L0#1234[]\r",
       {},
       "",
       "unknown ID \"FOO\""},
      {"unknown ID, encrypted",
       "\n61140052\"*FOO\"0035L0#5678["
       "05BA7BFF00A681528F4EAE544A20406739ABA36C86761EF50516368511C9C3F2\r",
       Outcome::kNotUnderstood,
       "\nC3600012\"DUH\"0035L0#5678[]\r",
       {},
       "",
       "unknown ID \"FOO\""},
      {"ADM-CID data malformed",
       "\nB7420023\"ADM-CID\"0036L0#1234[#1234|1130 01]\r",
       Outcome::kNotUnderstood,
       "\nBBA10012\"DUH\"0036L0#1234[]\r",
       {},
       "",
       "ADM-CID data is not QEEE GG ZZZ"},
      {"SIA data malformed",
       "\n53A8001F\"SIA-DCS\"0037L0#1234[#1234|BA5]\r",
       Outcome::kNotUnderstood,
       "\n7EF00012\"DUH\"0037L0#1234[]\r",
       {},
       "",
       "SIA data does not start with 'N'"},
      {"encrypted data malformed",
       "\n3B010076\"*ADM-CID\"0038L0#5678["
       "AF4101CB51DFA1B2BBF81E2847F07C38A3846A9CDE21FC2847E3B5C7C99256207CB8C6B9F163C5A8EB9EE0678E1"
       "0B08D\r",
       Outcome::kNotUnderstood,
       "\n39F10012\"DUH\"0038L0#5678[]\r",
       {},
       "",
       "ADM-CID qualifier '9' is not 1, 3 or 6"},
      {"content malformed",
       "\n3B790017\"NULL\"0039L0#1234[]junk\r",
       Outcome::kNotUnderstood,
       "\n8B910012\"DUH\"0039L0#1234[]\r",
       {},
       "",
       "'j' after the data"},
      {"head unreadable",
       "\n85540011\"NULL\"40L0#1234[]\r",
       Outcome::kNotUnderstood,
       "\n66D10011\"DUH\"0000R0L0A0[]\r",
       {},
       "",
       "the sequence is not 4 decimal digits"},
      {"head unreadable, binary CRC",
       "\n\x85T0011\"NULL\"40L0#1234[]\r",
       Outcome::kNotUnderstood,
       "\nf\xD1"
       "0011\"DUH\"0000R0L0A0[]\r",
       {},
       "",
       "the sequence is not 4 decimal digits"},
      {"wrong CRC",
       "\n0BB60013\"NULL\"0041L0#1234[]\r",
       Outcome::kRejected,
       "",
       {},
       "",
       "CRC 0BB6 for a body whose CRC is EBB6"},
      {"wrong length",
       "\nE4460014\"NULL\"0042L0#1234[]\r",
       Outcome::kRejected,
       "",
       {},
       "",
       "length 0014 for a body of 19 bytes"},

  };
  // An accounts file that did not parse would make every case below fail for one reason, so it
  // stops the test first.
  ASSERT_TRUE(accounts_.errors.empty());
  for (const Case& c : cases) {
    const Decision decision = DecideOn(c.frame);
    // Each check reports the case name, so a failing row can be found.
    EXPECT_EQ(decision.outcome, c.outcome) << c.name;
    EXPECT_EQ(decision.reply, c.reply) << c.name;
    // Only the lines are compared here; the sources are checked in TellsWhatTheMessageSaid.
    std::vector<std::optional<std::string>> lines;
    for (const ConsoleEvent& event : decision.events) lines.push_back(event.line);
    EXPECT_EQ(lines, c.lines) << c.name;
    // Only kForConsole leaves the ACK for later; for kAcknowledged the ACK is already the
    // immediate reply.
    if (c.outcome == Outcome::kForConsole) {
      EXPECT_EQ(LaterAck(decision), c.ack) << c.name;
    }
    // Reasons are compared word for word, so a change to any message in Decide or its parsers
    // shows here.
    EXPECT_EQ(decision.reason, c.reason) << c.name;
  }
}

// The ADM-CID frame from 0777 that the table accepts is refused under kRefuse, with a NAK and no
// events, while a listed account still gets its ACK.
TEST_F(DecideTest, RefusesEveryUnlistedAccountWhenToldTo) {
  const std::string unlisted = "\n74D70027\"ADM-CID\"0012L0#0777[#0777|1602 00 000]\r";
  const Decision refused = DecideOn(unlisted, UnlistedAccounts::kRefuse);
  EXPECT_EQ(refused.outcome, Outcome::kRefused);
  EXPECT_EQ(refused.reply, "\nC6F10025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r");
  // The reason is the plain "not listed" one, not the 4-digit one, because the policy check comes
  // first.
  EXPECT_EQ(refused.reason, "account 0777 is not listed");
  EXPECT_TRUE(refused.events.empty());

  const std::string listed = "\n2A9B0015\"NULL\"0002R1L0#1234[]\r";
  EXPECT_EQ(DecideOn(listed, UnlistedAccounts::kRefuse).outcome, Outcome::kAcknowledged);
}

// Checks the fields a caller keeps for its journal and for telling retransmissions apart, for one
// encrypted and one plain message.
TEST_F(DecideTest, TellsWhatTheMessageSaid) {
  // AES-128 "*ADM-CID", sequence 0013, account 5678.
  const Decision encrypted = DecideOn(
      "\n9BE00078\"*ADM-CID\"0013R1L0#5678[AF4101CB51DFA1B2BBF81E2847F07C38FF79108490731360734B"
      "016B51DD48DABC15EF79BCC660F45AEECB6BB2512094\r");
  // The ID comes without the encryption '*', which the encrypted flag records instead.
  EXPECT_EQ(encrypted.id, "ADM-CID");
  EXPECT_TRUE(encrypted.encrypted);
  EXPECT_EQ(encrypted.account, "5678");
  EXPECT_EQ(encrypted.seq, "0013");
  // Object 5678 comes from the accounts table, whose line for 5678 names that object.
  EXPECT_EQ(encrypted.object, "5678");
  // data drops the pad and the timestamp; text, also without the pad, runs on through the ']' to
  // the timestamp.
  EXPECT_EQ(encrypted.data, "#5678|1130 01 005");
  EXPECT_EQ(encrypted.text, "#5678|1130 01 005]_12:00:00,03-15-2024");
  ASSERT_EQ(encrypted.events.size(), 1u);
  // An ADM-CID event's source is the event part of the data, without the account.
  EXPECT_EQ(encrypted.events[0].source, "1130 01 005");
  // A hex CRC computed over the body alone leaves both CRC fields at their defaults.
  EXPECT_EQ(encrypted.crc_form, CrcForm::kHex);
  EXPECT_FALSE(encrypted.crc_includes_cr);

  const Decision sia =
      DecideOn("\nCF6D003C\"SIA-DCS\"0008L0#1234[#1234|Nri2/BA5/ri3/FR12/OP7/XX1|AFront]\r");
  EXPECT_EQ(sia.object, "1234");
  EXPECT_EQ(sia.data, "#1234|Nri2/BA5/ri3/FR12/OP7/XX1|AFront");
  std::vector<std::string> sources;
  for (const ConsoleEvent& event : sia.events) sources.push_back(event.source);
  // ri2 and ri3 are not events themselves, yet the main table's lines show they set partition 02
  // and 03 for the codes after them. XX1, which has no Contact ID line, is still a source, and
  // |AFront adds none.
  EXPECT_EQ(sources, (std::vector<std::string>{"BA5", "FR12", "OP7", "XX1"}));
}

// The recipe is built at noon but the ACK three seconds later, so its ciphertext differs from the
// noon ACK for the same message in the main table.
TEST_F(DecideTest, BuildsTheLaterEncryptedAckAtTheTimeItIsSent) {
  const Decision decision = DecideOn(
      "\n9BE00078\"*ADM-CID\"0013R1L0#5678[AF4101CB51DFA1B2BBF81E2847F07C38FF79108490731360734B"
      "016B51DD48DABC15EF79BCC660F45AEECB6BB2512094\r");
  ASSERT_EQ(decision.outcome, Outcome::kForConsole);
  // Moving the clock after Decide affects only AckReply, which reads the time when it is called.
  clock_.Set(kNoon + seconds(3));
  // "0123456789|]_12:00:03,03-15-2024" under the account's AES-128 key.
  EXPECT_EQ(LaterAck(decision),
            "\nF3A90054\"*ACK\"0013R1L0#5678["
            "2F26164E665A1BC4DF2049CB494C064C7352783EC6219186E467F69374F3CCFA\r");
}

}  // namespace
}  // namespace gateway::dc09

/*
 * These tests run DecryptContent and EncryptContent under one fixed key. Decryption must split the
 * pad from the content and parse the data and timestamp. Each way a hex string can fail must throw
 * a MessageError with its exact reason. The right ciphertext under a different key must be
 * refused. Encryption, given fixed pad bytes, must give exact ciphertexts, flip the pad bytes that
 * would read as marks, and add a full block of pad to a text that already fills whole blocks.
 */
#include "dc09/encrypted_content.h"

#include <gtest/gtest.h>

#include <string>

#include "dc09/message_error.h"
#include "fixtures/dc09_fakes.h"

namespace gateway::dc09 {
namespace {

// The ciphertexts below come from `openssl enc -aes-128-cbc -nopad -K <key> -iv 0`.
const AesKey kKey = *AesKey::FromHex("00CF3BA3E3CC6CC2887CA4115725F521");

// The pad here is 9 bytes. Only the first '|' separates the pad, so the '|' after the data's own
// account stays in the data. The text field keeps everything after that first '|', including the
// timestamp.
TEST(DecryptContent, ReadsTheContentAfterThePad) {
  // "ABCDEFGHI|#1234|1130 01 005]_12:00:00,03-15-2024"
  const DecryptedContent adm_cid = DecryptContent(
      kKey,
      "1BAC7E37F18E5C46289F442A53E8642AA32FE82734B4E52BCEE10A1D906C3D7EEFDBECDCA27592E700D93058"
      "EBF32CA7");
  EXPECT_EQ(adm_cid.content.data, "#1234|1130 01 005");
  EXPECT_EQ(adm_cid.content.timestamp, "12:00:00,03-15-2024");
  EXPECT_EQ(adm_cid.text, "#1234|1130 01 005]_12:00:00,03-15-2024");

  // "abcdefghijk]_12:00:00,03-15-2024": no '|', as some panels send NULL; hex in lower case.
  const DecryptedContent no_bar =
      DecryptContent(kKey, "29e031e0e787d97b52ff0ddeabe1afabfcc7247ac8cb03da6ae95a55f7143dd7");
  // With no '|' before the first ']', the content is read from that ']' on. The data comes out
  // empty, and the text starts at the ']'.
  EXPECT_EQ(no_bar.content.data, "");
  EXPECT_EQ(no_bar.content.timestamp, "12:00:00,03-15-2024");
  EXPECT_EQ(no_bar.text, "]_12:00:00,03-15-2024");
}

TEST(DecryptContent, RefusesWhatDoesNotDecryptToAPaddedContent) {
  struct Case {
    std::string hex;
    std::string error;
  };
  // The cases follow the order of the checks: hex shape, then whole blocks, then pad length, then
  // pad bytes, then the content. An empty string is an even number of hex digits, so it fails on
  // blocks and not on hex. "ABC" fails on its odd count and "0G" on a non-digit.
  const Case cases[] = {
      {"ABC", "the encrypted part is not pairs of hex digits"},
      {"0G", "the encrypted part is not pairs of hex digits"},
      {"", "the encrypted part is not whole 16-byte blocks"},
      {"0011", "the encrypted part is not whole 16-byte blocks"},
      // 30 pad bytes, "|]"
      {"34AA4A156D4930D99A622FED6A5D4A0C0A4E23488814E023FA391499727F9F81",
       "the decrypted pad is over 16 bytes"},
      // "PPPP[PPPPPPPPP|]"
      {"04D1077F9BF7C63DF090AFA796D7B92E", "the decrypted pad holds '['"},
      // 16 pad bytes and nothing else
      {"34AA4A156D4930D99A622FED6A5D4A0C", "the decrypted text has no '|' or ']'"},
      // 13 pad bytes, "|]x"
      {"88B1AE464FB2A43FDFDF0C0DDADA6CCA", "the decrypted text does not read: 'x' after the data"},
  };
  // ADD_FAILURE records the case and lets the loop go on. An exception that is not a MessageError
  // escapes the loop and fails the test.
  for (const Case& c : cases) {
    try {
      DecryptContent(kKey, c.hex);
      ADD_FAILURE() << "no error for " << c.hex;
    } catch (const MessageError& error) {
      EXPECT_EQ(error.what(), c.error) << c.hex;
    }
  }
}

// This key differs from kKey only in its last byte. The ciphertext from the first test must still
// throw, because its bytes no longer decrypt to a pad and a content.
TEST(DecryptContent, RefusesTheRightCiphertextUnderAnotherKey) {
  const AesKey other = *AesKey::FromHex("000E516C034DD679A7D87019F9DC0074");
  EXPECT_THROW(DecryptContent(other,
                              "1BAC7E37F18E5C46289F442A53E8642AA32FE82734B4E52BCEE10A1D906C3D7EEF"
                              "DBECDCA27592E700D93058EBF32CA7"),
               MessageError);
}

// The caller's text carries the '|' that ends the pad. Here the 22-byte text takes 16 - 22 % 16 =
// 10 pad bytes, making 32 bytes, or two blocks.
TEST(EncryptContent, PadsToWholeBlocksAndKeepsThePadClearOfItsMarks) {
  FixedPadSource pad("0123456789");
  // "0123456789|]_12:00:00,03-15-2024"
  EXPECT_EQ(EncryptContent(kKey, "|]_12:00:00,03-15-2024", pad),
            "2F26164E665A1BC4DF2049CB494C064C0E80CD241DB2007DF67DCA9568E63CF8");
  // The top-bit flip turns '|' (7C), '[' (5B) and ']' (5D) into FC, DB and DD. The other seven pad
  // bytes pass unchanged.
  FixedPadSource marks("|[]abcdefg");
  // FC DB DD "abcdefg|]_12:00:00,03-15-2024"
  EXPECT_EQ(EncryptContent(kKey, "|]_12:00:00,03-15-2024", marks),
            "2742827C90857B46AE8D08B3D0EE763DD3713304D5B4AE970C0092A171126EE4");
  // A text of whole blocks takes a whole block of pad.
  const std::string whole = EncryptContent(kKey, "|#1234|Nri1/BA5]", pad);
  // The text is exactly 16 bytes, so it gets 16 pad bytes. That makes 32 bytes, written as 64 hex
  // digits.
  EXPECT_EQ(whole.size(), 64u);
  // This round trip shows the data is what lies between the text's leading '|' and its ']'.
  EXPECT_EQ(DecryptContent(kKey, whole).content.data, "#1234|Nri1/BA5");
}

}  // namespace
}  // namespace gateway::dc09

/*
 * Checks the record format byte for byte, and the life of an index file from creation to commit or
 * abandonment. MAKE builds a record and BYTES_OF packs it, so the file tests compare what the fake
 * platform holds with bytes whose layout the first test pins down. A successful run creates,
 * writes, closes and then commits under the final name; a failed one goes from the failing write
 * to REC_ABANDON.
 */
#include "index/rec_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "index/fake_platform.h"

namespace kdzindex {
namespace {

REC MAKE(std::int32_t A, std::int32_t B, std::int32_t C, const char* NAME) {
  REC R;
  R.DRIVER[0] = A;
  R.DRIVER[1] = B;
  R.DRIVER[2] = C;
  R.TXT.LEN = static_cast<std::uint8_t>(std::strlen(NAME));
  // The blanks go in first, so that the bytes after a short name are defined when they are packed.
  // NAME must fit in NAMESIZE characters.
  std::memset(R.TXT.CH, ' ', NAMESIZE);
  std::memcpy(R.TXT.CH, NAME, R.TXT.LEN);
  return R;
}

std::string BYTES_OF(const REC& R) {
  unsigned char BYTES[RECSIZE];
  PACK(R, BYTES);
  return std::string(reinterpret_cast<const char*>(BYTES), RECSIZE);
}

TEST(RecFile, RecordsAreLittleEndianSlotsThenLengthThenFortyCharacters) {
  const std::string PACKED = BYTES_OF(MAKE(0x12345678, -1, -2147483647 - 1, "HP7475A"));
  // The length 20 is spelled out because a zero byte would end a plain literal: 3 slots of 4
  // bytes, 1 length byte and 7 characters.
  const std::string EXPECTED = std::string(
                                   "\x78\x56\x34\x12"
                                   "\xFF\xFF\xFF\xFF"
                                   "\x00\x00\x00\x80"
                                   "\x07"
                                   "HP7475A",
                                   20) +
                               std::string(33, ' ');
  EXPECT_EQ(PACKED, EXPECTED);

  const std::string FULL =
      BYTES_OF(MAKE(1234, 0, 65536, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"));
  EXPECT_EQ(FULL.substr(0, 13), std::string("\xD2\x04\x00\x00"
                                            "\x00\x00\x00\x00"
                                            "\x00\x00\x01\x00"
                                            "\x28",
                                            13));
  EXPECT_EQ(FULL.substr(13), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
}

TEST(RecFile, TheIndexTakesItsNameOnlyWhenCommitted) {
  FAKE_PLATFORM P;
  P.FILES["KDZ.IND"] = "old index";
  REC_FILE G;
  ASSERT_TRUE(REC_CREATE(G, P).OK());
  ASSERT_TRUE(REC_WRITE(G, MAKE(1, -1, -1, "")).OK());
  ASSERT_TRUE(REC_WRITE(G, MAKE(53, -1, -1, "Pen")).OK());
  EXPECT_EQ(P.FILES["KDZ.IND"], "old index");
  ASSERT_TRUE(REC_CLOSE(G).OK());
  ASSERT_TRUE(REC_COMMIT(G, "KDZ.IND").OK());
  // Comparing the whole map also proves that no second file is left beside the index.
  EXPECT_EQ(P.FILES,
            (std::map<std::string, std::string>{
                {"KDZ.IND", BYTES_OF(MAKE(1, -1, -1, "")) + BYTES_OF(MAKE(53, -1, -1, "Pen"))}}));
  EXPECT_FALSE(P.ANY_OPEN());
}

TEST(RecFile, AbandoningLeavesNothingBehind) {
  FAKE_PLATFORM P;
  P.FILES["KDZ.IND"] = "old index";
  P.SHORT_WRITE_AT = 2;
  REC_FILE G;
  ASSERT_TRUE(REC_CREATE(G, P).OK());
  ASSERT_TRUE(REC_WRITE(G, MAKE(1, -1, -1, "")).OK());
  // The first record was accepted, so this failure leaves a partly written file for REC_ABANDON to
  // remove.
  EXPECT_EQ(REC_WRITE(G, MAKE(1, -1, -1, "")).CODE, SHORT_WRITE);
  REC_ABANDON(G);
  EXPECT_EQ(P.FILES, (std::map<std::string, std::string>{{"KDZ.IND", "old index"}}));
  EXPECT_FALSE(P.ANY_OPEN());
}

}  // namespace
}  // namespace kdzindex

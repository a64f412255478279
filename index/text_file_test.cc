#include "index/text_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/fake_platform.h"

namespace kdzindex {
namespace {

// A line as read and the offset that TEXTPOS gives right after it.
using SEEN = std::pair<std::string, std::int32_t>;

struct READER {
  FAKE_PLATFORM P;
  std::unique_ptr<TEXT_FILE> F = std::make_unique<TEXT_FILE>();

  READER(const std::string& DATA, std::size_t CHUNK) {
    P.FILES["KDZ.DAT"] = DATA;
    P.READ_CHUNK = CHUNK;
    EXPECT_TRUE(OPEN_TEXT(*F, P, "KDZ.DAT").OK());
  }

  // Every line up to the end of the data.
  std::vector<SEEN> ALL() {
    std::vector<SEEN> OUT;
    LINE S;
    READ_RESULT R = READ_RESULT::GOT;
    while ((R = READLN(*F, S)) == READ_RESULT::GOT) {
      OUT.emplace_back(std::string(S.CH, S.LEN), TEXTPOS(*F));
    }
    EXPECT_EQ(R, READ_RESULT::END);
    return OUT;
  }
};

// Block sizes the platform may deliver: every split of a line end between two reads, and the
// buffer's own size.
const std::size_t CHUNKS[] = {1, 2, 3, 5, 7, 64, SIZE_MAX};

TEST(TextFile, LineEndsLongLinesAndTruePositionsWhateverTheReadsDeliver) {
  const std::string LONG(300, 'x');
  const std::string DATA =
      "ab\r\n"          // 0..3
      "c\r"             // 4..5: a CR alone ends a line
      "d\n e\r"         // 6..10: an LF alone is a character
      "\r\n"            // 11..12: an empty line
      + LONG + "y\r\n"  // 13..315: cut to 255 characters
      + ";last";        // 316..320: no line end
  const std::vector<SEEN> EXPECTED = {
      {"ab", 4}, {"c", 6}, {"d\n e", 11}, {"", 13}, {std::string(255, 'x'), 316}, {";last", 321}};
  for (const std::size_t CHUNK : CHUNKS) {
    READER R(DATA, CHUNK);
    EXPECT_EQ(R.ALL(), EXPECTED) << "reads of " << CHUNK;
  }
}

TEST(TextFile, CtrlZEndsTheDataLikeTheEndOfTheFile) {
  for (const std::size_t CHUNK : CHUNKS) {
    READER R("one\r\ntw\x1ao\r\nthree\r\n", CHUNK);
    EXPECT_EQ(R.ALL(), (std::vector<SEEN>{{"one", 5}, {"tw", 7}})) << "reads of " << CHUNK;
    LINE S;
    EXPECT_EQ(READLN(*R.F, S), READ_RESULT::END);
    EXPECT_EQ(TEXTPOS(*R.F), 7);
    // A rewind reads the same data again, still ending at the Ctrl-Z.
    ASSERT_TRUE(TEXTSEEK(*R.F, 0));
    EXPECT_EQ(R.ALL(), (std::vector<SEEN>{{"one", 5}, {"tw", 7}})) << "reads of " << CHUNK;
  }
}

// Lines of every length from 0 to 700, ended alternately by CR LF and by CR, over about 250 KB:
// the lines as they must be read, with their positions.
std::string BIG_TEXT(std::vector<SEEN>& LINES) {
  std::string DATA;
  for (int N = 0; DATA.size() < 250000; ++N) {
    const std::string CONTENT(static_cast<std::size_t>(N % 701), static_cast<char>('a' + N % 26));
    DATA += CONTENT + (N % 2 == 0 ? "\r\n" : "\r");
    LINES.emplace_back(CONTENT.substr(0, LINESIZE), static_cast<std::int32_t>(DATA.size()));
  }
  return DATA;
}

TEST(TextFile, PositionsStayExactAcrossBuffers) {
  std::vector<SEEN> LINES;
  const std::string DATA = BIG_TEXT(LINES);
  for (const std::size_t CHUNK : {std::size_t{4093}, std::size_t{BLOCK}, SIZE_MAX}) {
    READER R(DATA, CHUNK);
    EXPECT_EQ(R.ALL(), LINES) << "reads of " << CHUNK;
  }
}

TEST(TextFile, ALineEndSplitByAFullBufferKeepsTheLine) {
  // 655 lines of 100 bytes, then a line whose CR is the buffer's last byte and whose LF comes
  // with the next block, which fills the whole buffer again.
  std::string DATA;
  for (int N = 0; N < 655; ++N) DATA += std::string(98, 'x') + "\r\n";
  const std::string SPLIT(BLOCK - 1 - DATA.size(), 'y');
  DATA += SPLIT + "\r\nnext\r\n" + std::string(BLOCK, 'z');
  READER R(DATA, SIZE_MAX);
  const std::vector<SEEN> LINES = R.ALL();
  ASSERT_EQ(LINES.size(), 658U);
  EXPECT_EQ(LINES[655], SEEN(SPLIT, static_cast<std::int32_t>(BLOCK + 1)));
  EXPECT_EQ(LINES[656], SEEN("next", static_cast<std::int32_t>(BLOCK + 7)));
}

TEST(TextFile, RewindUsesTheBufferWhenItHoldsTheStartOfTheFile) {
  READER SMALL("\\A\r\nb\r\n", 3);
  SMALL.ALL();
  const int READS = SMALL.P.READS;
  ASSERT_TRUE(TEXTSEEK(*SMALL.F, 0));
  EXPECT_EQ(SMALL.ALL(), (std::vector<SEEN>{{"\\A", 4}, {"b", 7}}));
  EXPECT_EQ(SMALL.P.SEEKS, 0);
  EXPECT_EQ(SMALL.P.READS, READS);

  std::vector<SEEN> LINES;
  READER BIG(BIG_TEXT(LINES), SIZE_MAX);
  BIG.ALL();
  ASSERT_TRUE(TEXTSEEK(*BIG.F, 0));
  EXPECT_EQ(BIG.P.SEEKS, 1);
  EXPECT_EQ(BIG.ALL(), LINES);
}

TEST(TextFile, SeekPlacesTheNextReadAtTheTarget) {
  std::vector<SEEN> LINES;
  const std::string DATA = BIG_TEXT(LINES);
  READER R(DATA, SIZE_MAX);
  LINE S;
  // Inside the first buffer, then in later parts of the file, then back.
  for (const std::int32_t TARGET : {5, 70000, 65536 + 3, 200001, 131072, 0}) {
    ASSERT_TRUE(TEXTSEEK(*R.F, TARGET));
    EXPECT_EQ(TEXTPOS(*R.F), TARGET);
    ASSERT_EQ(READLN(*R.F, S), READ_RESULT::GOT);
    const auto END = DATA.find('\r', static_cast<std::size_t>(TARGET));
    EXPECT_EQ(std::string(S.CH, S.LEN),
              DATA.substr(static_cast<std::size_t>(TARGET), std::min(END - TARGET, LINESIZE)))
        << "at " << TARGET;
  }
}

TEST(TextFile, FailuresOfThePlatformAreReported) {
  READER R("line\r\n", SIZE_MAX);
  R.P.FAIL_READ_AT = 1;
  R.P.READ_FAILURE = IO_ERROR();
  LINE S;
  EXPECT_EQ(READLN(*R.F, S), READ_RESULT::FAILED);
  EXPECT_EQ(R.F->FAILURE.CODE, IO_ERROR().CODE);

  std::vector<SEEN> LINES;
  READER BIG(BIG_TEXT(LINES), SIZE_MAX);
  BIG.ALL();
  BIG.P.SEEK_FAILURE = IO_ERROR();
  EXPECT_FALSE(TEXTSEEK(*BIG.F, 0));
  EXPECT_EQ(BIG.F->FAILURE.CODE, IO_ERROR().CODE);
}

}  // namespace
}  // namespace kdzindex

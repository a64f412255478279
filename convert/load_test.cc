#include "convert/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "convert/frame_fixture.h"
#include "testing/text_files.h"

namespace convert {
namespace {

class Loading : public ::testing::Test, public frame_fixture {
 protected:
  int load_file(const std::string& bytes) {
    pf.files["IN.KLW"] = bytes;
    rs.name_line_open = true;
    pf.console.clear();
    return load_input_file(rs);
  }
  std::string loaded() const { return std::string(rs.load_buffer, rs.kept_size + 6); }
};

TEST_F(Loading, FiltersControlBytesAndAppendsTheEndMarker) {
  ASSERT_EQ(load_file(std::string("a\tb\x01\x7f\x80\xff\r\nc\x1a", 11)), 1);
  EXPECT_EQ(loaded(), "a b\x7f\x80\xff\r\nc\n\\EOF\n");
  EXPECT_EQ(rs.load_buffer[rs.kept_size + 6], '\0');
  EXPECT_EQ(pf.console, "IN.KLW  ");
  EXPECT_EQ(pf.open_inputs(), 0);
}

TEST_F(Loading, FiftyDroppedBytesRefuseTheFile) {
  EXPECT_EQ(load_file("text" + std::string(49, '\x02')), 1);
  EXPECT_EQ(loaded(), "text\n\\EOF\n");
  // The 50th dropped byte refuses the file, also as its very last byte (a Ctrl-Z).
  EXPECT_EQ(load_file("text" + std::string(49, '\x02') + "\x1a"), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n");
  EXPECT_EQ(pf.open_inputs(), 0);
}

TEST_F(Loading, KeptContentMustFitTheRegion) {
  EXPECT_EQ(load_file(std::string(max_kept_bytes, 'x')), 1);
  EXPECT_EQ(loaded().substr(max_kept_bytes), "\n\\EOF\n");
  EXPECT_EQ(load_file(std::string(max_kept_bytes + 1, 'x')), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The file is too large. Not converted. (FILE)\n");
  // Whichever limit comes first while reading decides the message.
  EXPECT_EQ(load_file(std::string(50, '\x01') + std::string(max_kept_bytes + 1, 'x')), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n");
  EXPECT_EQ(load_file(std::string(max_kept_bytes + 1, 'x') + std::string(50, '\x01')), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The file is too large. Not converted. (FILE)\n");
}

TEST_F(Loading, UnreadableFileIsRefused) {
  pf.unreadable.insert("IN.KLW");
  EXPECT_EQ(load_file("x"), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  Cannot read the file. Not converted. (FILE)\n");
  pf.unreadable.clear();
  pf.read_fails.insert("IN.KLW");
  pf.reads_chunk = 2;
  EXPECT_EQ(load_file("xyz"), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  Cannot read the file. Not converted. (FILE)\n");
  EXPECT_EQ(pf.open_inputs(), 0);
}

TEST_F(Loading, FreeSpaceMustHoldTheKeptSize) {
  EXPECT_EQ(free_kilobytes(disk_space{10, 1, 512}), 5U);
  EXPECT_EQ(free_kilobytes(disk_space{10, 4, 512}), 20U);
  EXPECT_EQ(free_kilobytes(disk_space{UINT64_MAX, 64, 4096}), UINT64_MAX / 1024);
  pf.space = disk_space{2, 1, 512};  // 1 kilobyte
  EXPECT_EQ(load_file(std::string(1023, 'x')), 1);
  EXPECT_EQ(load_file(std::string(1024, 'x')), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The disk is full. (FILE)\n");
  pf.space = disk_space{0, 1, 512};
  EXPECT_EQ(load_file(""), 0);  // even an empty file needs 1 kilobyte
  pf.free_space_known = false;
  EXPECT_EQ(load_file(""), 1);
}

TEST_F(Loading, AnLfThatDoesNotFollowACrIsKeptAsCrLf) {
  struct loaded_as {
    std::string bytes;
    std::string kept;
  };
  const loaded_as cases[] = {
      {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
      {"\n", "\r\n"},
      {"\n\r\n\n\n", "\r\n\r\n\r\n\r\n"},
      {"a\rb\r", "a\rb\r"},  // a lone CR stays as it is
      {"\r\r\n\n\r", "\r\r\n\r\n\r"},
      {"a\r\x01\n", "a\r\n"},  // a dropped byte between: the LF follows the kept CR
      {"a\x01\n\t\n", "a\r\n \r\n"},
      {"\\DATA\n310\n", "\\DATA\r\n310\r\n"},
  };
  for (const loaded_as& c : cases) {
    ASSERT_EQ(load_file(c.bytes), 1) << testing::PrintToString(c.bytes);
    EXPECT_EQ(loaded(), c.kept + "\n\\EOF\n") << testing::PrintToString(c.bytes);
  }
  // The CRs added count toward the region's limit, as those of the CR LF twin would.
  const std::string lines(max_kept_bytes / 2, '\n');
  ASSERT_EQ(load_file("x" + lines), 1);
  EXPECT_EQ(loaded(), "x" + testing_support::crlf(lines) + "\n\\EOF\n");
  EXPECT_EQ(load_file("xx" + lines), 0);  // the last CR fits, its LF does not
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The file is too large. Not converted. (FILE)\n");
  EXPECT_EQ(load_file(std::string(max_kept_bytes, 'x') + "\n"), 0);  // not even the CR fits
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The file is too large. Not converted. (FILE)\n");
  // And toward the free space the output needs.
  pf.space = disk_space{2, 1, 512};  // 1 kilobyte
  EXPECT_EQ(load_file("x" + std::string(511, '\n')), 1);
  EXPECT_EQ(load_file(std::string(512, '\n')), 0);
  EXPECT_EQ(pf.console, "IN.KLW  \n  ERROR!  The disk is full. (FILE)\n");
}

// What loading keeps of `bytes`, byte by byte: tabs as blanks, other control bytes but CR and
// LF dropped, an LF that does not follow a kept CR as CR LF; "too large" or "not text" for a
// file refused by whichever limit comes first.
std::string filtered(const std::string& bytes) {
  std::string kept;
  int dropped = 0;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 32 && c != '\t' && c != '\r' && c != '\n') {
      if (++dropped == 50) return "not text";
      continue;
    }
    if (c == '\n' && (kept.empty() || kept.back() != '\r')) {
      if (kept.size() == max_kept_bytes) return "too large";
      kept += '\r';
    }
    if (kept.size() == max_kept_bytes) return "too large";
    kept += c == '\t' ? ' ' : byte;
  }
  return kept;
}

TEST_F(Loading, KeepsWhatTheByteFilterKeepsForAnyBytesAndReads) {
  // Text with control bytes, tabs and line ends anywhere, read in pieces of varied sizes: runs
  // of plain text, drops before and inside them, and sizes around the region's limit.
  // Every fourth file has many line ends, LF alone and CR LF mixed, so that the CRs added run
  // into the bytes still to be filtered at every place of a read.
  std::mt19937 random(11);
  const char special[] = {'\r', '\n', '\t', '\x00', '\x01', '\x1a', '\x1f', ' ', '\x7f', '\x80'};
  for (int i = 0; i < 400; ++i) {
    const std::size_t size = i % 8 < 2
                                 ? max_kept_bytes - 20 + random() % 60 - std::size_t{3000} * (i % 8)
                                 : random() % 300;
    const unsigned specials = i % 4 == 1 ? 40 : 3;
    std::string bytes(size, 'a');
    for (char& c : bytes) {
      const unsigned roll = random() % 100;
      c = roll < specials ? special[random() % (i % 4 == 1 ? 2 : sizeof(special))]
                          : static_cast<char>('a' + roll % 26);
    }
    pf.reads_chunk = 1 + random() % 5000;
    const std::string expected = filtered(bytes);
    const int result = load_file(bytes);
    if (expected == "not text" || expected == "too large") {
      EXPECT_EQ(result, 0) << i;
      EXPECT_NE(pf.console.find(expected == "not text" ? "not an ascii" : "too large"),
                std::string::npos)
          << i;
    } else {
      ASSERT_EQ(result, 1) << i;
      EXPECT_EQ(loaded(), expected + "\n\\EOF\n") << i;
    }
  }
}

// The text at a section's cursor, up to 8 bytes, or "-" when the cursor is empty.
std::string at_section(const run_state& rs, int section) {
  const cursor at = rs.section_start[section];
  return at == nullptr ? "-" : std::string(at, std::min<std::size_t>(8, std::strlen(at)));
}

TEST_F(Loading, LocateSectionsFindsTheFirstOccurrenceOfEachMarker) {
  load(
      "\\VERSION\r\n\\HEADER\r\nsee \\DATA below\r\n\\LAYOUT  \r\n1,2\r\n"
      "\\YTEXT\r\ny\r\n\\DATA\r\n1 2\r\n\\EOF\r\n");
  EXPECT_EQ(at_section(rs, section_version), "-");  // followed directly by a marker line
  EXPECT_EQ(at_section(rs, section_header), "see \\DAT");
  EXPECT_EQ(at_section(rs, section_layout), "\r\n1,2\r\n\\");  // two trailing blanks
  EXPECT_EQ(at_section(rs, section_ytext), "y\r\n\\DATA");
  EXPECT_EQ(at_section(rs, section_xtext), "-");
  EXPECT_EQ(at_section(rs, section_data), "elow\r\n\\L");  // inside the header line, 2 skipped
  EXPECT_EQ(at_section(rs, section_eof), "\n\\EOF\n");     // the file's own marker
}

TEST_F(Loading, LocateSectionsFindsWhatAPlainSearchFinds) {
  // Markers, pieces of markers and longer words that begin with one, anywhere in a line.
  const char* pieces[] = {
      "\\VERSION", "\\LAYOUT", "\\HEADER", "\\YTEXT",   "\\XTEXT", "\\VARIABLES", "\\OBSERVATIONS",
      "\\DATA",    "\\EOF",    "\\DAT",    "\\LAYOUTS", "\\V",     "\\",          "\r\n",
      "x",         "1,2"};
  std::mt19937 random(13);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (auto n = random() % 12; n > 0; --n) text += pieces[random() % std::size(pieces)];
    load(text);
    const std::string loaded_text = text + "\n\\EOF\n";
    for (int k = 0; k < located_sections; ++k) {
      const std::string marker = section_names[k];
      const std::size_t found = loaded_text.find(marker);
      std::string expected = "-";
      if (found != std::string::npos) {
        const std::size_t start = std::min(found + marker.size() + 2, loaded_text.size());
        if (start < loaded_text.size() && loaded_text[start] != '\\') {
          expected = loaded_text.substr(start, 8);
        }
      }
      if (k == section_data && expected == "-") continue;  // the numeric fallback may apply
      EXPECT_EQ(at_section(rs, k), expected) << text << " " << marker;
    }
  }
}

TEST_F(Loading, EndMarkerGivesAnEmptyEofAndEmptyFilesHaveNoSections) {
  load("");
  for (int i = 0; i < located_sections; ++i) EXPECT_EQ(at_section(rs, i), "-") << i;
  load("\\HEADER\r\nh");  // a last line without CR LF runs into the end marker
  EXPECT_EQ(at_section(rs, section_header), "h\n\\EOF\n");
  EXPECT_EQ(at_section(rs, section_eof), "-");
}

TEST_F(Loading, BareTableOfNumbersIsTheDataSection) {
  const char* bare[] = {"  \r\n1 2 3\r\n", "-5\r\n", "+5", ".5", ",5"};
  for (const char* text : bare) {
    load(text);
    ASSERT_NE(rs.section_start[section_data], nullptr) << text;
    EXPECT_EQ(rs.section_start[section_data], rs.load_buffer + std::strspn(text, " \r\n"));
  }
  load("x1 2\r\n");
  EXPECT_EQ(rs.section_start[section_data], nullptr);
  // An empty DATA section in a file that begins with a marker line stays empty.
  load("\\DATA\r\n\\EOF\r\n");
  EXPECT_EQ(rs.section_start[section_data], nullptr);
}

}  // namespace
}  // namespace convert

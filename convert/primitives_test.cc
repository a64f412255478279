#include "convert/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "convert/frame_fixture.h"

namespace convert {
namespace {

class Primitives : public ::testing::Test, public frame_fixture {
 protected:
  Primitives() { open_output(); }
};

TEST_F(Primitives, ReportErrorEndsTheNameLineOnceAndNamesTheSection) {
  rs.name_line_open = true;
  report_error(rs, "First.", false, section_header);
  report_error(rs, "Second.", false, section_file);
  EXPECT_EQ(pf.console, "\n  ERROR!  First. (\\HEADER)\n  ERROR!  Second. (FILE)\n");
  EXPECT_EQ(output(), "");  // the output is kept
}

TEST_F(Primitives, ReportErrorWithAbandonThrowsTheOutputAway) {
  output_text(rs, "partial");
  report_error(rs, "This is not a KLW-file. Not converted.", true, section_layout);
  EXPECT_EQ(pf.open_outputs(), 0);
  EXPECT_EQ(pf.discarded, std::vector<std::string>{"IN.KLZ"});
  EXPECT_EQ(pf.files.count("IN.KLZ"), 0U);
}

struct block_case {
  const char* name;
  const char* text;  // the section's content; a backslash line follows
  int limit;
  const char* written;
  bool reported;
};

TEST_F(Primitives, CopyTextBlockWritesLinesUpToTheLimit) {
  const block_case cases[] = {
      {"five lines, limit 4", "1\r\n2\r\n3\r\n4\r\n5\r\n", 4, "\\M\n1\n2\n3\n4\n", true},
      {"exactly four lines", "1\r\n2\r\n3\r\n4\r\n", 4, "\\M\n1\n2\n3\n4\n", false},
      {"backslash inside a line", "ab\\cd\r\nef\r\n", 4, "\\M\nab\n", false},
      {"empty line kept", "a\r\n\r\nb\r\n", 4, "\\M\na\n\nb\n", false},
      {"last line without CR LF at the limit", "1\r\n2\r\nrest", 2, "\\M\n1\n2\nrest\n", false},
      {"partial line after the limit exceeded", "1\r\n2\r\n3\r\nrest", 2, "\\M\n1\n2\n", true},
      // A CR alone ends a line but is not written; what was written still ends its line.
      {"lines ended by a CR alone", "1\r2\r", 4, "\\M\n12\n", false},
      {"lines ended by a CR alone, limit exceeded", "1\r2\r3\r", 2, "\\M\n12\n", true},
  };
  for (const block_case& c : cases) {
    pf.console.clear();
    open_output();
    const std::string text = std::string("\\M\r\n") + c.text + "\\END\r\n";
    load(text);
    copy_text_block(rs, rs.load_buffer + 4, "\\M", c.limit, section_data);
    EXPECT_EQ(output(), c.written) << c.name;
    EXPECT_EQ(
        pf.console,
        c.reported ? "  ERROR!  Too many lines in segment. Skipped extra lines. (\\DATA)\n" : "")
        << c.name;
  }
}

TEST_F(Primitives, CopyTextBlockWithEmptyCursorWritesNotEvenTheMarker) {
  copy_text_block(rs, nullptr, "\\HEADER", 4, section_header);
  copy_text_block(rs, load("a\r\n"), nullptr, 4, section_header);
  EXPECT_EQ(output(), "a\n\n");  // the end marker's LF ends the block's last line
  EXPECT_EQ(pf.console, "");
}

// What copy_text_block writes of the section `text` (its content up to its first backslash),
// byte by byte: at most `limit` lines, each CR dropped and each LF as CR LF, and a line end
// after a last line without one; and whether lines were cut off.
std::string block_model(const std::string& text, int limit, bool& cut) {
  const std::size_t section_end = std::min(text.find('\\'), text.size());
  std::size_t end = section_end;
  std::size_t limit_end = 0;
  int lines = 0;
  cut = false;
  for (std::size_t p = 0; p < section_end; ++p) {
    if (text[p] != '\r') continue;
    if (lines == limit) {
      cut = true;
      end = limit_end;
      break;
    }
    if (++lines == limit) limit_end = p + 1 < text.size() && text[p + 1] == '\n' ? p + 2 : p + 1;
  }
  std::string written;
  for (std::size_t p = 0; p < end; ++p) {
    if (text[p] == '\n') written += '\r';
    if (text[p] != '\r') written += text[p];
  }
  std::size_t last = end;
  while (last > 0 && text[last - 1] == '\r') --last;
  if (last > 0 && text[last - 1] != '\n') written += "\r\n";
  return written;
}

TEST_F(Primitives, CopyTextBlockWritesWhatTheByteRuleWritesForAnyLines) {
  // Lines ended by CR LF, CR alone, LF alone and nothing, with backslashes, cut at varied
  // limits: the quick copy of plain CR LF lines and the byte rule must give the same bytes.
  const char* pieces[] = {"ab", "1,2,3", "\r\n", "\r\n", "\r\n", "\r", "\n", "\\", ""};
  std::mt19937 random(17);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (auto n = random() % 14; n > 0; --n) text += pieces[random() % std::size(pieces)];
    const int limit = static_cast<int>(random() % 6);
    bool cut = false;
    const std::string expected = "\\M\r\n" + block_model(text, limit, cut);
    pf.console.clear();
    open_output();
    load("\\M\r\n" + text + "\\END\r\n");
    copy_text_block(rs, rs.load_buffer + 4, "\\M", limit, section_data);
    output_close(rs);
    EXPECT_EQ(pf.files[rs.output_path], expected) << i;
    EXPECT_EQ(pf.console.empty(), !cut) << i;
    pf.files.erase(rs.output_path);
  }
}

struct field_case {
  const char* name;
  const char* text;
  bool quoted_input;
  int limit;
  const char* written;
  const char* rest;  // where the result stands, or nullptr for an empty result
  bool reported;
};

TEST_F(Primitives, CopyTextFieldTakesQuotedOrBareTexts) {
  const field_case cases[] = {
      {"quoted with comma", "\"a,b\",\"c\"\r\n", true, 10, "\"a,b\";", "\"c\"\r\n", false},
      {"junk before next field", " x \"ab\"zz, n\r\n", true, 10, "\"ab\";", " n\r\n", false},
      {"no closing quote", "\"abc\r\nnext,\r\n", true, 10, "\"abc\";", nullptr, false},
      {"no quote at all", "abc\r\n\\X\r\n", true, 10, "\"\";", nullptr, false},
      {"ten characters", "\"0123456789\"\r\n", true, 10, "\"0123456789\";", nullptr, false},
      {"eleven characters", "\"0123456789A\"\r\n", true, 10, "\"0123456789\";", nullptr, true},
      {"cut with comma in rest", "\"0123456789A,B\",\"x\"\r\n", true, 10, "\"0123456789\";",
       "B\",\"x\"\r\n", true},
      {"bare keeps commas and quotes", "Sales, \"1989\"\r\nnext\r\n", false, 20,
       "\"Sales, \"1989\"\";", "next\r\n", false},
      {"bare on the last line", "last\r\n\\X\r\n", false, 20, "\"last\";", nullptr, false},
      {"bare cut to 20", "123456789012345678901234\r\nn\r\n", false, 20,
       "\"12345678901234567890\";", "n\r\n", true},
      {"bare empty line", "\r\nn\r\n", false, 20, "\"\";", "n\r\n", false},
      {"bytes of 128 and more", "\"\xe4\xf6\"\r\n", true, 10, "\"\xe4\xf6\";", nullptr, false},
  };
  for (const field_case& c : cases) {
    pf.console.clear();
    open_output();
    const cursor at = load(c.text);
    const cursor rest = copy_text_field(rs, at, c.quoted_input, true, ";", c.limit, section_ytext);
    EXPECT_EQ(output(), c.written) << c.name;
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.name;
    } else {
      ASSERT_NE(rest, nullptr) << c.name;
      EXPECT_EQ(std::string(rest, std::strlen(c.rest)), c.rest) << c.name;
    }
    EXPECT_EQ(pf.console,
              c.reported ? "  ERROR!  Text too long. Skipped extra characters. (\\YTEXT)\n" : "")
        << c.name;
  }
}

TEST_F(Primitives, CopyTextFieldAtEmptyCursorWritesAnEmptyText) {
  EXPECT_EQ(copy_text_field(rs, nullptr, true, true, ",", 10, section_variables), nullptr);
  EXPECT_EQ(copy_text_field(rs, nullptr, false, false, "|", 10, section_variables), nullptr);
  EXPECT_EQ(output(), "\"\",|");
}

TEST_F(Primitives, CopyNumberFieldReadsOrDefaults) {
  const std::int16_t entries[3] = {10, 20, 30};
  const map_table table{entries, 3};
  // 12AB reads 12; an empty field is reported; a comma before CR LF passes on to the next
  // line's number without a report; 7 is outside the table.
  load("12AB,,2,\r\n5\r\n7\r\n");
  cursor at = rs.load_buffer;
  at = copy_number_field(rs, at, 9, ";", nullptr, section_variables);
  at = copy_number_field(rs, at, 9, ";", nullptr, section_variables);
  at = copy_number_field(rs, at, 1, ";", &table, section_variables);
  at = copy_number_field(rs, at, 9, ";", nullptr, section_variables);
  EXPECT_EQ(at, nullptr);
  copy_number_field(rs, nullptr, 2, ";", &table, section_variables);  // unmapped default
  copy_number_field(rs, rs.load_buffer + 13, 1, "", &table, section_variables);
  EXPECT_EQ(output(), "12;9;30;5;2;20");
  EXPECT_EQ(pf.console,
            "  ERROR!  Found a non-digit in a numerical field. (\\VARIABLES)\n"
            "  ERROR!  Code out of range in a numerical field. (\\VARIABLES)\n");
}

TEST_F(Primitives, SkipLinesAndLineStartsStopAtTheSectionsEnd) {
  const cursor start = load("\\S\r\none\r\ntwo\r\n\\T\r\n") + 4;
  EXPECT_EQ(skip_lines(start, 0), start);
  EXPECT_EQ(skip_lines(start, 1), start + 5);
  EXPECT_EQ(skip_lines(start, 2), nullptr);
  EXPECT_EQ(skip_lines(nullptr, 1), nullptr);
  cursor lines[3];
  line_starts(start, lines, 3);
  EXPECT_EQ(lines[0], start);
  EXPECT_EQ(lines[1], start + 5);
  EXPECT_EQ(lines[2], nullptr);
  // A last line without CR reaches the end of the text: empty.
  EXPECT_EQ(skip_lines(load("only"), 3), nullptr);
}

TEST_F(Primitives, SkipNumberFieldsCrossesLineEnds) {
  const cursor start = load("1,2\r\n3,4\r\n\\T\r\n");
  const cursor at = skip_number_fields(rs, start, 3, section_layout);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(*at, '4');
  // After the last number the cursor stands on the marker line; one more is a non-digit.
  const cursor marker = skip_number_fields(rs, start, 4, section_layout);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(*marker, '\\');
  EXPECT_EQ(pf.console, "");
  EXPECT_EQ(skip_number_fields(rs, start, 5, section_layout), nullptr);
  EXPECT_EQ(pf.console, "  ERROR!  Found a non-digit in a numerical field. (\\LAYOUT)\n");
}

TEST_F(Primitives, NextFieldStaysInItsLine) {
  const cursor start = load("a,b\r\nc,d\r\n");
  EXPECT_EQ(next_field(start), start + 2);
  EXPECT_EQ(next_field(start + 2), nullptr);
  EXPECT_EQ(next_field(nullptr), nullptr);
}

}  // namespace
}  // namespace convert

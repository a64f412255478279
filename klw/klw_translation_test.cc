/*
 * Checks the KLW translation by feeding it small chart files as strings and comparing the KLZ text
 * and the console messages exactly. Tests either convert a whole file or run a single section
 * writer, in both cases through the shared fixture, which also exposes the run state, the result
 * and the fake platform for inspection. Most tests loop over a table of inputs on one fixture
 * object, so they also show that a run does not inherit state from the one before. The failure
 * message of a table row carries its input or its name.
 */
#include "klw/klw_translation.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/frame_fixture.h"

namespace klw {
namespace {

using convert::frame_fixture;

// The last four fields of a SCALING record for an axis without an explicit scale, line end
// included.
const char no_scale_tail[] = "-999999.000000,-999999.000000,-999999.000000,0\n";

class KlwTranslation : public ::testing::Test, public frame_fixture {
 protected:
  // Although this method has the same name as the namespace, `convert::run_state` below still
  // compiles, because name lookup in front of `::` ignores functions.
  std::string convert(const std::string& text) { return convert_with(klw_converter, text); }
  // The two overloads differ in the writer's return type: LAYOUT and SCALING can refuse and return
  // int, while VARIABLES returns nothing. The function passed selects the overload.
  std::string section(const std::string& text, int (*writer)(convert::run_state&)) {
    return section_with(klw_converter, text, writer);
  }
  std::string section(const std::string& text, void (*writer)(convert::run_state&)) {
    return section_with(klw_converter, text, writer);
  }
};

TEST_F(KlwTranslation, WholeChartWithScalesVariablesAndText) {
  const std::string klw =
      "\\VERSION\r\n1\r\n"
      "\\LAYOUT\r\n1,1,2,15,1,3,1\r\n1,0,100,20,2\r\nignored\r\n0,5,6,7,8\r\n"
      "1,0.1,123456.78,-5,4\r\n"
      "\\HEADER\r\nSales 1989\r\n"
      "\\YTEXT\r\nMillion, \"USD\"\r\nY second\r\nAxis three\r\nAxis three b\r\n"
      "\\XTEXT\r\nMonths\r\n"
      "\\VARIABLES\r\n\"North\",\"South\"\r\n\"a\",\"b\"\r\n5,6\r\n9,3\r\nx\r\n0,1\r\n4,8\r\n"
      "\\OBSERVATIONS\r\nJan\r\nFeb\r\n"
      "\\DATA\r\n1 2\r\n3 4\r\n"
      "\\EOF\r\n";
  EXPECT_EQ(convert(klw),
            "\\VERSION\n0.02\n\\CHARTTYPE\n13\n"
            "\\HEADER\nSales 1989\n"
            "\\LAYOUT\n0,1,1,1,8,0,0\n0,0,0\n0,0,1,0,0\n0,0,0,-1\n"
            "\\SCALING\n"
            "\"Million, \"USD\"\",\"Y second\",2,2,0.000000,100.000000,20.000000,0\n"
            "\"Months\",\"\",8,2,-999999.000000,-999999.000000,-999999.000000,0\n"
            "\"Axis three\",\"Axis three b\",4,0,0.100000,123456.781250,-5.000000,0\n"
            "\\VARIABLES\n\"North\",\"a\",5,1,1,0,2\n\"South\",\"b\",6,5,1,1,8\n"
            "\\OBSERVATIONS\nJan\nFeb\n"
            "\\DATA\n1 2\n3 4\n"
            "\\TEXT\nMonths\nMillion, \"USD\"\nY second\nAxis three\nAxis three b\n"
            "\\EOF\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(pf.console, "converted to KLZ-format.\n");
  // Every line of the file ends with CR LF.
  EXPECT_EQ(pf.files["IN.KLZ"].substr(0, 14), "\\VERSION\r\n0.02");
}

// Input without any section heading is taken as data. With no layout the starting code 1 yields
// chart type 4, and each axis gets empty titles and no scale.
TEST_F(KlwTranslation, BareTableOfNumbers) {
  const std::string axis = std::string("\"\",\"\",0,0,") + no_scale_tail;
  EXPECT_EQ(convert("1 2\r\n3 4\r\n"),
            "\\VERSION\n0.02\n\\CHARTTYPE\n4\n"
            "\\LAYOUT\n0,1,1,1,0,0,0\n0,0,0\n0,0,1,0,0\n0,0,0,-1\n"
            "\\SCALING\n" +
                axis + axis + axis + "\\DATA\n1 2\n3 4\n\n\\EOF\n");
  EXPECT_EQ(result, 1);
}

struct layout_case {
  const char* layout_line;
  int chart_type;
  const char* record_2;
};

TEST_F(KlwTranslation, LayoutCodeGivesChartTypeSubtypeAndVariant) {
  // The last rows leave the range 0 to 15: 16 reduces to 0, 31 and -1 to 15, and -6 to 10. The x
  // cannot be read as a code, so the starting code 1 stays in force and gives type 4.
  const layout_case cases[] = {
      {"1,0,2,0,0,3,1", 12, "0,0,0"},  {"1,0,2,1,0,3,1", 4, "0,0,0"},
      {"1,0,2,6,0,3,1", 0, "0,0,0"},   {"1,0,2,7,0,3,1", 8, "0,0,0"},
      {"1,0,2,8,0,3,1", 8, "0,0,1"},   {"1,0,2,9,0,3,1", 8, "5,0,0"},
      {"1,0,2,10,0,3,1", 8, "5,0,1"},  {"1,0,2,11,0,3,1", 8, "6,0,0"},
      {"1,0,2,12,0,3,1", 8, "6,0,1"},  {"1,0,2,13,0,3,1", 9, "0,0,0"},
      {"1,0,2,14,0,3,1", 9, "0,0,1"},  {"1,0,2,15,0,3,1", 13, "0,0,0"},
      {"1,0,2,16,0,3,1", 12, "0,0,0"}, {"1,0,2,31,0,3,1", 13, "0,0,0"},
      {"1,0,2,-1,0,3,1", 13, "0,0,0"}, {"1,0,2,-6,0,3,1", 8, "5,0,1"},
      {"1,0,2,x,0,3,1", 4, "0,0,0"},
  };
  for (const layout_case& c : cases) {
    const std::string layout =
        section(std::string("\\LAYOUT\r\n") + c.layout_line + "\r\n", write_layout);
    EXPECT_EQ(rs.chart_type, c.chart_type) << c.layout_line;
    // The heading takes positions 0 to 7, so a search from 9 finds the end of record 1. The six
    // characters after it are record 2 with its line end, which holds only while the three fields
    // have one digit each.
    EXPECT_EQ(layout.substr(layout.find('\n', 9) + 1, 6), std::string(c.record_2) + "\n")
        << c.layout_line;
  }
}

// The second run has no layout, so a code 15 left over from the first would show up as chart type
// 13.
TEST_F(KlwTranslation, EveryFileStartsFromLayoutCodeOne) {
  section("\\LAYOUT\r\n1,0,2,15,0,3,1\r\n", write_layout);
  EXPECT_EQ(rs.chart_type, 13);
  section("\\HEADER\r\nno layout\r\n", write_layout);
  EXPECT_EQ(rs.chart_type, 4);
}

TEST_F(KlwTranslation, LayoutRecordsCarryL) {
  EXPECT_EQ(section("\\LAYOUT\r\n1,0,2,15,0,3,1\r\n", write_layout),
            "\\LAYOUT\n0,1,1,1,8,0,0\n0,0,0\n0,0,1,0,0\n0,0,0,-1\n");
  // 2 * 16383 - 32768 = -2: an extreme field is accepted as long as the result fits. The blanks
  // after the commas are accepted too, without a message.
  EXPECT_EQ(section("\\LAYOUT\r\n1, 0, -32768, 1, 0, 16383, 1\r\n", write_layout),
            "\\LAYOUT\n0,1,1,1,-2,0,0\n0,0,0\n0,0,1,0,0\n0,0,0,-1\n");
  EXPECT_EQ(pf.console, "");
}

// A null `console` marks a row whose messages come from skip_reports instead.
struct refusal_case {
  const char* name;
  const char* klw;
  const char* console;
};

TEST_F(KlwTranslation, UnreadableLayoutsAreRefusedAndLeaveNoFile) {
  const char refused[] = "  ERROR!  This is not a KLW-file. Not converted. (\\LAYOUT)\n";
  const std::string non_digit_file = "  ERROR!  Found a non-digit in a numerical field. (FILE)\n";
  const std::string non_digit_layout =
      "  ERROR!  Found a non-digit in a numerical field. (\\LAYOUT)\n";
  // The rows are refused at different points. An unreadable field 3 and the sum 2 * 16384 + 1 =
  // 32769 stop write_layout; the others pass it and fail in write_scaling, such as 3 + 32767 =
  // 32770 for the row on G. In the axis 3 row two SCALING records have already been written by
  // then, and still no file may remain.
  const refusal_case cases[] = {
      {"field 3 no integer", "\\LAYOUT\r\n1,0,x,1,0,3,1\r\n", nullptr},
      {"six integers", "\\LAYOUT\r\n1,0,2,1,0,3\r\n", refused},
      {"space before a comma", "\\LAYOUT\r\n1 ,0,2,1,0,3,1\r\n", refused},
      {"scale line of four fields", "\\LAYOUT\r\n1,0,2,1,0,3,1\r\n1,0,100,20\r\n", refused},
      {"axis 3 scale line unreadable",
       "\\LAYOUT\r\n1,0,2,1,0,3,1\r\n0,0,0,0,0\r\n\r\n0,0,0,0,0\r\nnone\r\n", refused},
      {"L beyond 16 bits", "\\LAYOUT\r\n1,0,1,1,0,16384,1\r\n", refused},
      {"G beyond 16 bits", "\\LAYOUT\r\n1,1,1,1,0,0,-32767\r\n", refused},
      {"field 2 not a number", "\\LAYOUT\r\n1,y,2,1,0,3,1\r\n", nullptr},
  };
  // The skips report non-digits before the refusal: while the chart type is determined
  // (FILE), then in the layout's own skips.
  const std::string skip_reports[] = {non_digit_file,
                                      non_digit_file + non_digit_layout + non_digit_layout};
  int skip_case = 0;
  for (const refusal_case& c : cases) {
    EXPECT_EQ(convert(std::string(c.klw) + "\\EOF\r\n"), "(none)") << c.name;
    EXPECT_EQ(result, 0) << c.name;
    const std::string expected =
        c.console != nullptr ? c.console : skip_reports[skip_case++] + refused;
    // The leading line feed comes before the first message of a whole conversion; tests that run a
    // single writer do not see it.
    EXPECT_EQ(pf.console, "\n" + expected) << c.name;
    EXPECT_EQ(pf.open_outputs(), 0) << c.name;
  }
}

TEST_F(KlwTranslation, ScalingRecords) {
  const std::string none = no_scale_tail;
  // The $ stands for the scale tail and its line end, and is expanded in the loop below. An
  // explicit scale flag of 0 drops the three numbers of the scale line but keeps its fifth field,
  // as the row with 0,0,100,20,2 shows.
  const std::pair<const char*, const char*> cases[] = {
      // G is 3 minus field 7 where the axis flag is set, whatever its sign.
      {"\\LAYOUT\r\n1,1,2,1,-4,3,1\r\n", "\"\",\"\",0,2,$\"\",\"\",0,2,$\"\",\"\",0,0,$"},
      {"\\LAYOUT\r\n1,1,2,1,0,3,5\r\n", "\"\",\"\",0,-2,$\"\",\"\",0,0,$\"\",\"\",0,0,$"},
      // Explicit scale and none; a section that ends before axis 2's scale line gives axes 2
      // and 3 the starting values.
      {"\\LAYOUT\r\n1,0,2,1,0,3,1\r\n1,0,100,20,2\r\n",
       "\"\",\"\",2,0,0.000000,100.000000,20.000000,0\n\"\",\"\",0,0,$\"\",\"\",0,0,$"},
      {"\\LAYOUT\r\n1,0,2,1,0,3,1\r\n0,0,100,20,2\r\n",
       "\"\",\"\",2,0,$\"\",\"\",0,0,$\"\",\"\",0,0,$"},
      // Titles: one YTEXT line gives axis 1 a first title only and axis 3 none.
      {"\\YTEXT\r\nSales, 1989\r\n\\XTEXT\r\nX1\r\nX2\r\nX3\r\n",
       "\"Sales, 1989\",\"\",0,0,$\"X1\",\"X2\",0,0,$\"\",\"\",0,0,$"},
      {"\\YTEXT\r\nY1\r\nY2\r\n", "\"Y1\",\"Y2\",0,0,$\"\",\"\",0,0,$\"\",\"\",0,0,$"},
  };
  for (const auto& [klw, records] : cases) {
    std::string expected = std::string("\\SCALING\n") + records;
    // Searching from the start each time is fine because the inserted text contains no $, so the
    // loop ends.
    for (std::size_t at = expected.find('$'); at != std::string::npos; at = expected.find('$')) {
      expected.replace(at, 1, none);
    }
    EXPECT_EQ(section(klw, write_scaling), expected) << klw;
    EXPECT_EQ(pf.console, "") << klw;
  }
}

// The title has 21 characters and loses the last one. The message names XTEXT, the section the
// title came from, although the SCALING section is being written.
TEST_F(KlwTranslation, LongTitlesAreCut) {
  EXPECT_EQ(section("\\XTEXT\r\n123456789012345678901\r\n", write_scaling),
            std::string("\\SCALING\n\"\",\"\",0,0,") + no_scale_tail +
                "\"12345678901234567890\",\"\",0,0," + no_scale_tail + "\"\",\"\",0,0," +
                no_scale_tail);
  EXPECT_EQ(pf.console, "  ERROR!  Text too long. Skipped extra characters. (\\XTEXT)\n");
}

TEST_F(KlwTranslation, VariablesInOddAndEvenPositions) {
  // Names alone are enough for records: the missing lines yield an empty text, 2, 1, 0 and 0, and
  // odd positions keep their fixed 2 at the end. In the mapped row 15 becomes 1, 9 becomes 12 and
  // 0 stays 0.
  const std::pair<const char*, const char*> cases[] = {
      {"\"A\",\"B\"\r\n\"a\",\"b\"\r\n5,6\r\n9,3\r\nany\r\n0,1\r\n4,8\r\n",
       "\"A\",\"a\",5,1,1,0,2\n\"B\",\"b\",6,5,1,1,8\n"},
      {"\"A\",\"B\",\"C\"\r\n",
       "\"A\",\"\",2,1,1,0,2\n\"B\",\"\",2,1,1,0,0\n\"C\",\"\",2,1,1,0,2\n"},
      // Line 4 codes of even positions through the map: 15, 9, 0.
      {"\"A\",\"B\",\"C\",\"D\",\"E\",\"F\"\r\n\"\"\r\n2,2,2,2,2,2\r\n0,15,0,9,0,0\r\n",
       "\"A\",\"\",2,1,1,0,2\n\"B\",\"\",2,1,1,0,0\n\"C\",\"\",2,1,1,0,2\n"
       "\"D\",\"\",2,12,1,0,0\n\"E\",\"\",2,1,1,0,2\n\"F\",\"\",2,0,1,0,0\n"},
      // An odd variable that passes over the last entry of line 4 or 7 leaves that line empty
      // for the next variable, which does not read on in the line below.
      {"\"A\",\"B\"\r\n\"\",\"\"\r\n2,2\r\n7\r\n9\r\n0,0\r\n4\r\n9\r\n",
       "\"A\",\"\",2,1,1,0,2\n\"B\",\"\",2,1,1,0,0\n"},
  };
  for (const auto& [lines, records] : cases) {
    EXPECT_EQ(section(std::string("\\VARIABLES\r\n") + lines, write_variables),
              std::string("\\VARIABLES\n") + records)
        << lines;
    EXPECT_EQ(pf.console, "") << lines;
  }
}

TEST_F(KlwTranslation, PassingOverAnEntryStopsWhereTheSectionEndsInsideTheLine) {
  // The backslash in line 4 (then in line 7) ends the section: the odd variable's move stops
  // there, and the even one gets that line's default instead of the entry behind it.
  const std::string head =
      "\\LAYOUT\r\n1,1,0,1,1,0,1\r\n1,0,1200,200,1\r\n0,0,0,0,0\r\n1,0,12,1,2\r\n"
      "\\VARIABLES\r\n\"A\",\"B\"\r\n\"a\",\"b\"\r\n5,6\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"3\\9,4\r\n", "\"A\",\"a\",5,1,1,0,2\n\"B\",\"b\",6,1,1,0,0\n"},
      {"0,7\r\nx\r\n0,1\r\n3\\9,4\r\n", "\"A\",\"a\",5,1,1,0,2\n\"B\",\"b\",6,7,1,1,0\n"},
  };
  for (const auto& [lines, records] : cases) {
    const std::string klz = convert(head + lines + "\\DATA\r\n1 2\r\n\\EOF\r\n");
    const std::size_t from = klz.find("\\VARIABLES\n");
    ASSERT_NE(from, std::string::npos) << klz;
    EXPECT_EQ(klz.substr(from), "\\VARIABLES\n" + records + "\\DATA\n1 2\n\\EOF\n") << lines;
    EXPECT_EQ(pf.console, "converted to KLZ-format.\n") << lines;
  }
}

TEST_F(KlwTranslation, FaultyVariableEntriesAreReportedAndRepaired) {
  const std::string non_digit = "  ERROR!  Found a non-digit in a numerical field. (\\VARIABLES)\n";
  // x for an even position maps the default to 3; 16 is outside the map; the odd position's
  // passed-over entry y is reported too; a name of 11 characters is cut.
  EXPECT_EQ(section("\\VARIABLES\r\n\"A\",\"B\",\"C\",\"D\"\r\n\"abcdefghijk\"\r\n2,2,2,2\r\n"
                    "y,x,0,16\r\n",
                    write_variables),
            "\\VARIABLES\n\"A\",\"abcdefghij\",2,1,1,0,2\n\"B\",\"\",2,3,1,0,0\n"
            "\"C\",\"\",2,1,1,0,2\n\"D\",\"\",2,3,1,0,0\n");
  // Messages come in the order in which the fields are written: A's text, A's y, B's x, then D's
  // 16.
  EXPECT_EQ(pf.console, "  ERROR!  Text too long. Skipped extra characters. (\\VARIABLES)\n" +
                            non_digit + non_digit +
                            "  ERROR!  Code out of range in a numerical field. (\\VARIABLES)\n");
}

TEST_F(KlwTranslation, AtMostFifteenVariables) {
  std::string names;
  for (int i = 1; i <= 16; ++i) names += (i > 1 ? ",\"V" : "\"V") + std::to_string(i) + "\"";
  const std::string out = section("\\VARIABLES\r\n" + names + "\r\n", write_variables);
  EXPECT_NE(out.find("\"V15\""), std::string::npos);
  EXPECT_EQ(out.find("\"V16\""), std::string::npos);
  // One line for the heading and fifteen for the records. The sixteenth name is dropped without a
  // message.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
  EXPECT_EQ(pf.console, "");
}

TEST_F(KlwTranslation, TextSectionOnlyForChartType13) {
  const std::string layout_15 = "\\LAYOUT\r\n1,0,0,15,0,0,1\r\n";
  const auto text_of = [](const std::string& klz) {
    const std::size_t at = klz.find("\\TEXT\n");
    // Cuts from the TEXT heading to just before the closing EOF line, which is 5 characters long
    // with its line end.
    return at == std::string::npos ? std::string("(no text)") : klz.substr(at, klz.size() - at - 5);
  };
  EXPECT_EQ(text_of(convert(layout_15 +
                            "\\XTEXT\r\nx1\r\nx2\r\n\\YTEXT\r\ny1\r\ny2\r\ny3\r\ny4\r\n\\EOF\r\n")),
            "\\TEXT\nx1\nx2\ny1\ny2\ny3\ny4\n");
  EXPECT_EQ(text_of(convert(layout_15 + "\\YTEXT\r\ny1\r\n\\EOF\r\n")), "\\TEXT\ny1\n");
  EXPECT_EQ(text_of(convert(layout_15 + "\\EOF\r\n")), "(no text)");
  // Code 14 gives chart type 9, so the XTEXT line present here must not produce a TEXT section.
  EXPECT_EQ(text_of(convert("\\XTEXT\r\nx1\r\n\\LAYOUT\r\n1,0,0,14,0,0,1\r\n\\EOF\r\n")),
            "(no text)");
}

}  // namespace
}  // namespace klw

/*
 * Tests the KLV translation on small charts written inline, comparing the KLZ text, the result and
 * the console messages. The fixture loads the text into the shared run state rs; convert then runs
 * the whole converter, section runs a single writer, and chart_type_of runs determine_chart_type
 * alone. Each of these replaces the outcome of the call before it, so result, pf.console and rs
 * are checked right after the call they belong to. The tests go from whole charts through the
 * separate sections to refusals and repaired faults.
 */
#include "klv/klv_translation.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/frame_fixture.h"

namespace klv {
namespace {

using convert::frame_fixture;

// The end of a scaling record whose explicit scale field is 0. It includes the line end, so
// whatever is appended starts a new record.
const char no_scale_tail[] = "-999999.000000,-999999.000000,-999999.000000,0\n";
const std::string empty_axis = std::string("\"\",\"\",0,0,") + no_scale_tail;
const char refused[] = "  ERROR!  This is not a KLV-file. Not converted. (\\LAYOUT)\n";

// Replaces every '$' of `records` by the scale fields of an axis without explicit scale.
std::string with_no_scale(std::string records) {
  // Searching from the start each time still terminates, because the inserted text holds no '$'.
  for (std::size_t at = records.find('$'); at != std::string::npos; at = records.find('$')) {
    records.replace(at, 1, no_scale_tail);
  }
  return records;
}

// The member function convert does not hide the namespace of that name: before "::" the language
// looks up namespaces and types, not functions.
class KlvTranslation : public ::testing::Test, public frame_fixture {
 protected:
  std::string convert(const std::string& text) { return convert_with(klv_converter, text); }
  // There are two overloads because the writers differ in return type: write_layout and
  // write_scaling can refuse and return int, while write_variables returns nothing. The type of
  // the function passed picks the overload.
  std::string section(const std::string& text, int (*writer)(convert::run_state&)) {
    return section_with(klv_converter, text, writer);
  }
  std::string section(const std::string& text, void (*writer)(convert::run_state&)) {
    return section_with(klv_converter, text, writer);
  }
  // Calls determine_chart_type directly and writes no KLZ file. Successive calls work on the same
  // rs, which lets a test see whether one file's code leaks into the next.
  int chart_type_of(const std::string& text) {
    load(text + "\\EOF\r\n");
    determine_chart_type(rs);
    return rs.chart_type;
  }
};

// The HEADER comes after the LAYOUT in the input but before it in the output, since the KLZ order
// is fixed. The lines "not read" and "9,9,9" stand beyond the last line used of their sections and
// must leave no trace.
TEST_F(KlvTranslation, WholeChartWithScaleTitlesAndVariables) {
  const std::string klv =
      "\\VERSION\r\n1\r\n"
      "\\LAYOUT\r\n3,-4,7\r\n1,0,250,50\r\nnot read\r\n"
      "\\HEADER\r\nRevenue 1989\r\n"
      "\\YTEXT\r\nMillion, \"DM\"\r\nper year\r\nnot read\r\n"
      "\\XTEXT\r\nRegion\r\n"
      "\\VARIABLES\r\n\"North\",\"South\",\"West\"\r\n\"n\",\"s\",\"w\"\r\n1,1,2\r\n6,2,0\r\n"
      "0,1,1\r\n3,3,3\r\n9,9,9\r\n"
      "\\OBSERVATIONS\r\nQ1\r\nQ2\r\n"
      "\\DATA\r\n1 2 3\r\n4 5 6\r\n"
      "\\EOF\r\n";
  EXPECT_EQ(convert(klv),
            "\\VERSION\n0.02\n\\CHARTTYPE\n1\n"
            "\\HEADER\nRevenue 1989\n"
            "\\LAYOUT\n0,2,1,0,7,0,0\n0,0,1\n0,0,0,14,0\n0,0,0,-1\n"
            "\\SCALING\n"
            "\"Million, \"DM\"\",\"per year\",0,3,0.000000,250.000000,50.000000,0\n"
            "\"Region\",\"\",0,0," +
                std::string(no_scale_tail) +
                "\\VARIABLES\n\"North\",\"n\",1,2,0,3,0\n\"South\",\"s\",1,3,1,3,0\n"
                "\"West\",\"w\",2,0,1,3,0\n"
                "\\OBSERVATIONS\nQ1\nQ2\n"
                "\\DATA\n1 2 3\n4 5 6\n"
                "\\EOF\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(pf.console, "converted to KLZ-format.\n");
}

// Code 1 shows that the two derived values are independent: the chart type is 0, yet the second
// field of the first LAYOUT record is 2.
TEST_F(KlvTranslation, LayoutOfCodeOneWithoutExplicitScale) {
  EXPECT_EQ(convert("\\LAYOUT\r\n1,0,5\r\n0,0,0,0\r\n\\EOF\r\n"),
            "\\VERSION\n0.02\n\\CHARTTYPE\n0\n"
            "\\LAYOUT\n0,2,1,0,5,0,0\n0,0,1\n0,0,0,10,0\n0,0,0,-1\n"
            "\\SCALING\n" +
                empty_axis + empty_axis + "\\EOF\n");
  EXPECT_EQ(result, 1);
}

// write_klz_file skips write_layout when there is no LAYOUT section, but it calls write_scaling
// regardless, which then uses scale mode 0 and no explicit scale. So a missing layout is accepted,
// while an unreadable one is refused.
TEST_F(KlvTranslation, WithoutLayoutScalingFollowsChartTypeOrHeader) {
  const std::pair<const char*, std::string> cases[] = {
      {"\\DATA\r\n1\r\n\\EOF\r\n", "\\SCALING\n" + empty_axis + empty_axis + "\\DATA\n1\n"},
      {"\\HEADER\r\nNo layout\r\n\\XTEXT\r\nX\r\n\\EOF\r\n",
       "\\HEADER\nNo layout\n\\SCALING\n" + empty_axis + "\"X\",\"\",0,0," + no_scale_tail},
      // A LAYOUT marker line followed directly by another marker line is no LAYOUT section.
      {"\\LAYOUT\r\n\\YTEXT\r\nY\r\n\\EOF\r\n",
       "\\SCALING\n\"Y\",\"\",0,0," + std::string(no_scale_tail) + empty_axis},
  };
  for (const auto& [klv, sections] : cases) {
    EXPECT_EQ(convert(klv), "\\VERSION\n0.02\n\\CHARTTYPE\n0\n" + sections + "\\EOF\n") << klv;
    EXPECT_EQ(result, 1) << klv;
    EXPECT_EQ(pf.console, "converted to KLZ-format.\n") << klv;
  }
}

// Text without a section marker is taken as the DATA section and copied as it stands.
TEST_F(KlvTranslation, BareTableOfNumbers) {
  // The table's last line is followed by the line end of the loader's end marker.
  EXPECT_EQ(convert("12 14\r\n15 17\r\n"), "\\VERSION\n0.02\n\\CHARTTYPE\n0\n\\SCALING\n" +
                                               empty_axis + empty_axis +
                                               "\\DATA\n12 14\n15 17\n\n\\EOF\n");
  EXPECT_EQ(result, 1);
}

// The code is held as text so that a case can have a sign or a leading space, as " +3" does.
struct chart_type_case {
  const char* layout_code;
  int chart_type;
  int a_value;  // LAYOUT record 1, field 2
};

// The chart type uses the code reduced to 0..10, the second LAYOUT field the code as written. So
// 14 and -8 both reduce to 3 and give chart type 1, but neither gets the 2 that code 3 gets. 32767
// leaves remainder 9 and gives 12; -32768 leaves -10, which becomes 1 and gives 0.
TEST_F(KlvTranslation, LayoutCodeGivesChartTypeAndA) {
  const chart_type_case cases[] = {
      {"0", 0, 0},   {"1", 0, 2},   {"2", 1, 0},      {"3", 1, 2},      {"4", 4, 0},   {"5", 5, 0},
      {"6", 6, 0},   {"7", 7, 0},   {"8", 3, 0},      {"9", 12, 0},     {"10", 10, 0}, {"11", 0, 0},
      {"12", 0, 0},  {"14", 1, 0},  {"21", 10, 0},    {"32767", 12, 0}, {"-1", 10, 0}, {"-8", 1, 0},
      {"-10", 0, 0}, {"-11", 0, 0}, {"-32768", 0, 0}, {" +3", 1, 2},
  };
  for (const chart_type_case& c : cases) {
    const std::string layout =
        section(std::string("\\LAYOUT\r\n") + c.layout_code + ",0,5\r\n", write_layout);
    EXPECT_EQ(rs.chart_type, c.chart_type) << c.layout_code;
    // The marker line takes 8 characters with its line end, so a search from index 8 finds the end
    // of the first record.
    EXPECT_EQ(layout.substr(0, layout.find('\n', 8) + 1),
              "\\LAYOUT\n0," + std::to_string(c.a_value) + ",1,0,5,0,0\n")
        << c.layout_code;
  }
}

// Code 9 is loaded before each case, so a chart type of 12 would show that the earlier code
// survived. The cases have no LAYOUT at all, a letter, a number beyond 16 bits, and a marker with
// no lines under it.
TEST_F(KlvTranslation, EveryFileStartsFromLayoutCodeZero) {
  const char* const without_code[] = {
      "\\HEADER\r\nno layout\r\n",
      "\\LAYOUT\r\nx,0,5\r\n",
      "\\LAYOUT\r\n40000,0,5\r\n",
      "\\LAYOUT\r\n\\DATA\r\n1\r\n",
  };
  for (const char* klv : without_code) {
    EXPECT_EQ(chart_type_of("\\LAYOUT\r\n9,0,5\r\n"), 12);
    EXPECT_EQ(chart_type_of(klv), 0) << klv;
  }
  // An unreadable code is passed over silently here; the refusal is left to write_layout.
  EXPECT_EQ(pf.console, "");
}

// The double must fit in 16 bits as well. 16383 gives 32766 and -16384 gives exactly -32768, the
// two extremes that still pass; 16384 is among the refused layouts below.
TEST_F(KlvTranslation, LayoutRecordsCarryWAndItsDouble) {
  const std::pair<const char*, const char*> cases[] = {
      {"1, 0, 5", "0,2,1,0,5,0,0\n0,0,1\n0,0,0,10,0\n"},
      // write_layout reads three fields; a fourth is refused only by write_scaling.
      {"4,1,5,9", "0,0,1,0,5,0,0\n0,0,1\n0,0,0,10,0\n"},
      {"4,1,16383", "0,0,1,0,16383,0,0\n0,0,1\n0,0,0,32766,0\n"},
      {"4,1,-16384", "0,0,1,0,-16384,0,0\n0,0,1\n0,0,0,-32768,0\n"},
  };
  for (const auto& [line, records] : cases) {
    EXPECT_EQ(section(std::string("\\LAYOUT\r\n") + line + "\r\n", write_layout),
              std::string("\\LAYOUT\n") + records + "0,0,0,-1\n")
        << line;
    EXPECT_EQ(result, 1) << line;
    EXPECT_EQ(pf.console, "") << line;
  }
}

// The name appears in the failure message; the layout holds the lines that follow the marker.
struct refusal_case {
  const char* name;
  const char* layout;
};

TEST_F(KlvTranslation, UnreadableLayoutsAreRefusedAndLeaveNoFile) {
  const refusal_case cases[] = {
      {"line 1 of two fields", "1,0\r\n0,0,0,0\r\n"},
      {"layout code no integer", "x,0,5\r\n0,0,0,0\r\n"},
      {"space before a comma of line 1", "1 ,0,5\r\n0,0,0,0\r\n"},
      {"space before a comma of line 2", "1,0,5\r\n0 ,0,0,0\r\n"},
      {"line 1 of four fields", "1,0,5,9\r\n0,0,0,0\r\n"},
      {"no line 2", "1,0,5\r\n"},
      {"line 2 of three fields", "1,0,5\r\n1,0,100\r\n"},
      {"integer beyond 16 bits", "1,0,5\r\n40000,0,100,25\r\n"},
      {"D beyond 16 bits", "1,0,16384\r\n0,0,0,0\r\n"},
      {"real beyond single precision", "1,0,5\r\n1,0,1e39,25\r\n"},
  };
  for (const refusal_case& c : cases) {
    // VERSION, CHARTTYPE and HEADER are written before the layout is read.
    EXPECT_EQ(convert(std::string("\\HEADER\r\nH\r\n\\LAYOUT\r\n") + c.layout + "\\EOF\r\n"),
              "(none)")
        << c.name;
    EXPECT_EQ(result, 0) << c.name;
    // The leading line break ends the console line that holds the file name. It comes before the
    // first error alone, as the two errors further down show.
    EXPECT_EQ(pf.console, std::string("\n") + refused) << c.name;
    // A refusal must close the output as well as discard it.
    EXPECT_EQ(pf.open_outputs(), 0) << c.name;
  }
  // Error lines of the file that come before the refusal stay on the console.
  EXPECT_EQ(convert("\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n\\LAYOUT\r\n1,0\r\n\\EOF\r\n"), "(none)");
  EXPECT_EQ(pf.console, std::string("\n  ERROR!  Too many lines in segment. Skipped extra lines. "
                                    "(\\HEADER)\n") +
                            refused);
}

// write_scaling runs alone here, so cases without a LAYOUT section are valid too. A '$' stands for
// the whole tail with its line end, which is why the second record follows it directly. The value
// 16777217 is 2^24 + 1, which single precision cannot hold, so it comes out as 16777216. An
// explicit scale field of -1 counts as set, just as 1 does.
TEST_F(KlvTranslation, ScalingRecords) {
  const std::pair<const char*, const char*> cases[] = {
      // A nonzero scale mode of either sign gives 3.
      {"\\LAYOUT\r\n1,-4,5\r\n0,0,0,0\r\n", "\"\",\"\",0,3,$\"\",\"\",0,0,$"},
      {"\\LAYOUT\r\n1,7,5\r\n0,0,0,0\r\n", "\"\",\"\",0,3,$\"\",\"\",0,0,$"},
      // Explicit scale or none; the X axis never has one.
      {"\\LAYOUT\r\n1,0,5\r\n1,0,100,25\r\n",
       "\"\",\"\",0,0,0.000000,100.000000,25.000000,0\n\"\",\"\",0,0,$"},
      {"\\LAYOUT\r\n1,0,5\r\n0,0,100,25\r\n", "\"\",\"\",0,0,$\"\",\"\",0,0,$"},
      // Scale values pass through single precision.
      {"\\LAYOUT\r\n1,0,5\r\n-1,0.1,16777217,-2.5\r\n",
       "\"\",\"\",0,0,0.100000,16777216.000000,-2.500000,0\n\"\",\"\",0,0,$"},
      // Spaces after the commas, and the line break, are white space before a number.
      {"\\LAYOUT\r\n1, 2, 5\r\n 1, 10, 20.5, 30\r\n",
       "\"\",\"\",0,3,10.000000,20.500000,30.000000,0\n\"\",\"\",0,0,$"},
      // Titles are whole lines, commas and quotes included; a single line gives no second title.
      {"\\YTEXT\r\nSales, \"net\" 1989\r\nthousands\r\nnot read\r\n\\XTEXT\r\nRegion\r\n",
       "\"Sales, \"net\" 1989\",\"thousands\",0,0,$\"Region\",\"\",0,0,$"},
      {"\\YTEXT\r\n\r\n\r\n\\XTEXT\r\n\r\nX2\r\n", "\"\",\"\",0,0,$\"\",\"X2\",0,0,$"},
  };
  for (const auto& [klv, records] : cases) {
    EXPECT_EQ(section(klv, write_scaling), "\\SCALING\n" + with_no_scale(records)) << klv;
    EXPECT_EQ(result, 1) << klv;
    EXPECT_EQ(pf.console, "") << klv;
  }
}

TEST_F(KlvTranslation, Variables) {
  const std::pair<const char*, const char*> cases[] = {
      // The names line alone.
      {"\"A\",\"B\"\r\n", "\"A\",\"\",2,0,1,0,0\n\"B\",\"\",2,0,1,0,0\n"},
      // Lines shorter than the names line give the later variables the defaults.
      {"\"A\",\"B\",\"C\"\r\n\"a\"\r\n3,4,5\r\n1\r\n9\r\n",
       "\"A\",\"a\",3,1,9,0,0\n\"B\",\"\",4,0,1,0,0\n\"C\",\"\",5,0,1,0,0\n"},
      // Every line 4 code through the map.
      {"\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\"\r\n\"\"\r\n2,2,2,2,2,2,2\r\n0,1,2,3,4,5,6\r\n",
       "\"1\",\"\",2,0,1,0,0\n\"2\",\"\",2,1,1,0,0\n\"3\",\"\",2,3,1,0,0\n"
       "\"4\",\"\",2,4,1,0,0\n\"5\",\"\",2,5,1,0,0\n\"6\",\"\",2,6,1,0,0\n\"7\",\"\",2,2,1,0,0\n"},
      // A comma between quotes belongs to the text; what follows a closing quote up to the
      // comma is skipped, and so is what follows the digits of a number.
      {"\"A,B\" note,\"C\"\r\n\"x\"junk,\"y\"\r\n3.5,4\r\n",
       "\"A,B\",\"x\",3,0,1,0,0\n\"C\",\"y\",4,0,1,0,0\n"},
  };
  for (const auto& [lines, records] : cases) {
    EXPECT_EQ(section(std::string("\\VARIABLES\r\n") + lines, write_variables),
              std::string("\\VARIABLES\n") + records)
        << lines;
    EXPECT_EQ(pf.console, "") << lines;
  }
}

// Two names more than max_variables are given, and the loop in write_variables ends after the
// fifteenth record.
TEST_F(KlvTranslation, AtMostFifteenVariables) {
  std::string names;
  std::string records;
  for (int i = 1; i <= 17; ++i) {
    const std::string name = "\"V" + std::to_string(i) + "\"";
    names += (i > 1 ? "," : "") + name;
    if (i <= 15) records += name + ",\"\",2,0,1,0,0\n";
  }
  EXPECT_EQ(section("\\VARIABLES\r\n" + names + "\r\n", write_variables),
            "\\VARIABLES\n" + records);
  // The surplus variables are dropped without a message, unlike surplus HEADER lines.
  EXPECT_EQ(pf.console, "");
}

TEST_F(KlvTranslation, FaultsAreReportedAndRepaired) {
  const std::string klv =
      "\\HEADER\r\nh1\r\nh2\r\nh3\r\nh4\r\nh5\r\n"
      "\\LAYOUT\r\n4,0,2\r\n0,0,0,0\r\n"
      "\\YTEXT\r\nA title of twenty-one\r\n"
      "\\VARIABLES\r\n\"Northeastern\",\"South\",\"West\"\r\n\"n\",\"s\",\"w\"\r\n5,x,7\r\n"
      "7,-1,y\r\n1,1,1\r\n0,0,0\r\n"
      "\\EOF\r\n";
  EXPECT_EQ(convert(klv),
            "\\VERSION\n0.02\n\\CHARTTYPE\n4\n"
            "\\HEADER\nh1\nh2\nh3\nh4\n"
            "\\LAYOUT\n0,0,1,0,2,0,0\n0,0,1\n0,0,0,4,0\n0,0,0,-1\n"
            "\\SCALING\n\"A title of twenty-on\",\"\",0,0," +
                std::string(no_scale_tail) + empty_axis +
                "\\VARIABLES\n\"Northeaste\",\"n\",5,0,1,0,0\n\"South\",\"s\",2,0,1,0,0\n"
                "\"West\",\"w\",7,0,1,0,0\n"
                "\\EOF\n");
  EXPECT_EQ(result, 1);
  const std::string non_digit = "  ERROR!  Found a non-digit in a numerical field. (\\VARIABLES)\n";
  const std::string out_of_range =
      "  ERROR!  Code out of range in a numerical field. (\\VARIABLES)\n";
  // Messages come in the order in which the fields are written, one variable at a time: the long
  // name and the 7 of the first, then x and -1 of the second, then y of the third. The -1 is
  // reported as out of range, not as a non-digit, because it reads as a number.
  EXPECT_EQ(pf.console,
            "\n  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
            "  ERROR!  Text too long. Skipped extra characters. (\\YTEXT)\n"
            "  ERROR!  Text too long. Skipped extra characters. (\\VARIABLES)\n" +
                out_of_range + non_digit + out_of_range + non_digit + "converted to KLZ-format.\n");
}

}  // namespace
}  // namespace klv

#include "convert/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "convert/fake_platform.h"
#include "convert/frame_fixture.h"
#include "testing/text_files.h"

namespace convert {
namespace {

// The bytes of the KLZ file as written, line ends included.
class Output : public ::testing::Test, public frame_fixture {
 protected:
  Output() { open_output(); }

  std::string bytes() {
    output_close(rs);
    return pf.files[rs.output_path];
  }

  // What the C library formats, each LF as CR LF: what output_format must write.
  static std::string library(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    char line[1024];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // At most 255 characters, as vsnprintf leaves them in a line of 256 bytes.
    return testing_support::crlf(std::string(line, n < 0 ? 0 : std::min<std::size_t>(n, 255)));
  }
};

TEST_F(Output, FormatWritesWhatTheLibraryFormats) {
  const std::string long_text(300, 'x');
  std::string expected;
  // The directives of the frame and the translations, with line ends, signs and extremes.
  output_format(rs, "\\VERSION\n%s\n", "0.02");
  expected += library("\\VERSION\n%s\n", "0.02");
  output_format(rs, "%d,%d,%d\n", 0, -32768, INT_MAX);
  expected += library("%d,%d,%d\n", 0, -32768, INT_MAX);
  output_format(rs, "%ld,%ld,%f,%f,%f,0\n", LONG_MIN, 3L, -999999.0, static_cast<double>(-0.0F),
                static_cast<double>(1.0F / 128));
  expected += library("%ld,%ld,%f,%f,%f,0\n", LONG_MIN, 3L, -999999.0, static_cast<double>(-0.0F),
                      static_cast<double>(1.0F / 128));
  output_format(rs, "100%%\n");
  expected += library("100%%\n");
  // Reals that are no single-precision values, and other directives, are the library's.
  output_format(rs, "%f,%f,%f\n", 0.1, 1e300, std::numeric_limits<double>::infinity());
  expected += library("%f,%f,%f\n", 0.1, 1e300, std::numeric_limits<double>::infinity());
  output_format(rs, "[%5d|%-3s|%x|%.2f]\n", 42, "a", 255, 2.5);
  expected += library("[%5d|%-3s|%x|%.2f]\n", 42, "a", 255, 2.5);
  // A line of more than 255 characters is cut there, either way it is formatted.
  output_format(rs, "%s\n%d", long_text.c_str(), 7);
  expected += library("%s\n%d", long_text.c_str(), 7);
  output_format(rs, "\n%s%5d", long_text.c_str(), 7);
  expected += library("\n%s%5d", long_text.c_str(), 7);
  EXPECT_EQ(bytes(), expected);
}

TEST_F(Output, PiecesAcrossTheBufferEndStayWhole) {
  // Each writer fills the buffer to just before its end, then writes across it.
  const std::size_t buffer = sizeof(rs.output.buffer);
  std::string expected;
  for (std::size_t before = 1; before <= 20; ++before) {
    std::size_t room = buffer - rs.output.used;
    if (room <= before) room += buffer;
    const std::string filler(room - before, 'f');
    output_bytes(rs, filler.data(), filler.size());
    expected += filler;
    switch (before % 5) {
      case 0:
        output_field(rs, "Series1", 7, true, ",\n");
        expected += "\"Series1\",\r\n";
        break;
      case 1:
        output_field(rs, "-32768", 6, false, ",1,");
        expected += "-32768,1,";
        break;
      case 2:
        output_text(rs, "\\VARIABLES\n\n");
        expected += "\\VARIABLES\r\n\r\n";
        break;
      case 3:
        output_format(rs, "%ld,%f\n", -5L, -999999.0);
        expected += "-5,-999999.000000\r\n";
        break;
      default:
        output_write(rs, "\n\nline\n\n", 8);
        expected += "\r\n\r\nline\r\n\r\n";
        break;
    }
  }
  output_write(rs, "a\nb\n\n", 5);
  expected += "a\r\nb\r\n\r\n";
  EXPECT_EQ(bytes(), expected);
}

TEST_F(Output, FieldsWriteQuotesTextAndSuffix) {
  output_field(rs, "North", 5, true, ",");
  output_field(rs, nullptr, 0, true, ",");  // an absent text is an empty one
  output_field(rs, "12", 2, false, "");
  output_field(rs, "x", 1, false, "a suffix longer than sixteen bytes\n");
  const std::string text(300, 't');  // longer than a field's usual room
  output_field(rs, text.data(), text.size(), true, "\n");
  EXPECT_EQ(bytes(),
            "\"North\",\"\",12xa suffix longer than sixteen bytes\r\n\"" + text + "\"\r\n");
}

TEST_F(Output, NothingIsWrittenAfterAFailedWrite) {
  pf.write_room = 10;
  const std::string filler(sizeof(rs.output.buffer), 'f');
  output_bytes(rs, filler.data(), filler.size());
  output_bytes(rs, "more", 4);  // the full buffer goes out and fails
  output_field(rs, "x", 1, true, ",");
  output_text(rs, "\\EOF\n");
  output_format(rs, "%d\n", 1);
  EXPECT_EQ(output_close(rs), file_status::no_space);
  EXPECT_EQ(pf.files.count(rs.output_path), 0U);
  EXPECT_EQ(pf.open_outputs(), 0);
}

}  // namespace
}  // namespace convert

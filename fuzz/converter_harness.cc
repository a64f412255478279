/*
 * Runs one input through a converter inside an in-memory platform and aborts when a property of
 * the result breaks. The entry point converts the same bytes twice with different read sizes, each
 * time with a fresh platform and run state, and compares the two outcomes. Only a kept output goes
 * on to the check of its structure, since a refused input leaves none.
 */
#include "fuzz/converter_harness.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "convert/fake_platform.h"
#include "convert/load.h"
#include "fuzz/check.h"

namespace fuzz {
namespace {

struct outcome {
  int converted = 0;
  std::string console;
  bool kept = false;
  std::string klz;
};

outcome convert_once(const convert::converter& conv, const std::string& input,
                     std::size_t reads_chunk) {
  convert::fake_platform pf;
  const std::string input_path = std::string("IN") + conv.extension;
  // The last letter of the extension gives way to Z: IN.KLW becomes IN.KLZ.
  const std::string output_path = input_path.substr(0, input_path.size() - 1) + "Z";
  pf.files[input_path] = input;
  pf.reads_chunk = reads_chunk;
  const auto state = std::make_unique<convert::run_state>();
  convert::run_state& rs = *state;
  rs.pf = &pf;
  std::memcpy(rs.input_path, input_path.c_str(), input_path.size() + 1);
  std::memcpy(rs.output_path, output_path.c_str(), output_path.size() + 1);
  rs.name_line_open = true;

  outcome result;
  std::unique_ptr<char[]> exact;
  if (convert::load_input_file(rs) == 1) {
    // Counts the kept text, the end marker and the terminating zero; the bound is checked before
    // the last byte is read.
    const std::size_t loaded = rs.kept_size + convert::end_marker_size + 1;
    FUZZ_CHECK(loaded <= convert::load_region_size);
    FUZZ_CHECK(rs.load_buffer[loaded - 1] == '\0');
    exact = std::make_unique<char[]>(loaded);
    std::memcpy(exact.get(), rs.load_buffer, loaded);
    // Switched before the sections are located, so that this step and the translation work on the
    // exact block.
    rs.load_buffer = exact.get();
    convert::locate_sections(rs);
    conv.determine_chart_type(rs);
    result.converted = conv.write_klz_file(rs);
  }
  FUZZ_CHECK(pf.open_inputs() == 0 && pf.open_outputs() == 0);
  result.console = pf.console;
  const auto kept = pf.files.find(output_path);
  result.kept = kept != pf.files.end();
  if (result.kept) result.klz = kept->second;
  // The input and, if kept, the output: a leftover under any other name breaks the count.
  FUZZ_CHECK(pf.files.size() == (result.kept ? 2U : 1U));
  FUZZ_CHECK(result.console.rfind(input_path + "  ", 0) == 0);
  return result;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_klz(const std::string& klz, std::initializer_list<int> chart_types) {
  const std::string head = "\\VERSION\r\n0.02\r\n\\CHARTTYPE\r\n";
  FUZZ_CHECK(klz.rfind(head, 0) == 0);
  const std::size_t type_end = klz.find("\r\n", head.size());
  FUZZ_CHECK(type_end != std::string::npos);
  const std::string type = klz.substr(head.size(), type_end - head.size());
  // Compared as text, so "03" does not pass for 3.
  FUZZ_CHECK(std::any_of(chart_types.begin(), chart_types.end(),
                         [&type](int t) { return type == std::to_string(t); }));
  FUZZ_CHECK(ends_with(klz, "\r\n\\EOF\r\n"));
  // Every line that begins with a backslash is a section marker, each at most once and in the
  // order of the KLZ file; the four that every file has are there.
  static const std::string markers[] = {"\\VERSION", "\\CHARTTYPE", "\\HEADER",       "\\LAYOUT",
                                        "\\SCALING", "\\VARIABLES", "\\OBSERVATIONS", "\\DATA",
                                        "\\TEXT",    "\\EOF"};
  // Moves only forward, which enforces order and uniqueness while optional markers are skipped.
  // After \DATA it is 8, so a later \SCALING, at 4, is not found and the search runs to 10, where
  // the check fails.
  std::size_t next = 0;
  std::set<std::string> seen;
  for (std::size_t line = 0; line < klz.size();) {
    const std::size_t end = klz.find("\r\n", line);
    FUZZ_CHECK(end != std::string::npos);
    if (klz[line] == '\\') {
      const std::string marker = klz.substr(line, end - line);
      while (next < std::size(markers) && markers[next] != marker) ++next;
      FUZZ_CHECK(next < std::size(markers));
      seen.insert(marker);
      ++next;
    }
    line = end + 2;
  }
  for (const char* required : {"\\VERSION", "\\CHARTTYPE", "\\SCALING", "\\EOF"}) {
    FUZZ_CHECK(seen.count(required) == 1);
  }
  for (std::size_t i = 0; i < klz.size(); ++i) {
    // Unsigned, so that bytes from 128 up pass the test against 32 instead of counting as
    // negative.
    const auto c = static_cast<unsigned char>(klz[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < klz.size() && klz[i + 1] == '\n');
    } else if (c == '\n') {
      FUZZ_CHECK(i > 0 && klz[i - 1] == '\r');
    } else {
      FUZZ_CHECK(c >= 32);
    }
  }
}

}  // namespace

void convert_input(const convert::converter& conv, std::initializer_list<int> chart_types,
                   const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const outcome whole = convert_once(conv, input, size + 1);
  // Gives 1 to 7 bytes a read, never zero: an input of 10 bytes is read 4 at a time.
  const outcome pieces = convert_once(conv, input, 1 + size % 7);
  FUZZ_CHECK(whole.converted == pieces.converted && whole.console == pieces.console &&
             whole.kept == pieces.kept && whole.klz == pieces.klz);
  FUZZ_CHECK(whole.kept == (whole.converted == 1));
  FUZZ_CHECK(whole.kept == ends_with(whole.console, "converted to KLZ-format.\n"));
  if (whole.kept) check_klz(whole.klz, chart_types);
}

}  // namespace fuzz

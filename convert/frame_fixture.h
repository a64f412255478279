// A run state over the fake platform, for the tests of the frame and of the translations:
// loads a text as the loader would leave it and collects what is written to the output.
#ifndef CONVERT_FRAME_FIXTURE_H_
#define CONVERT_FRAME_FIXTURE_H_

#include <cstring>
#include <memory>
#include <string>

#include "convert/fake_platform.h"
#include "convert/load.h"
#include "convert/output.h"
#include "convert/run_state.h"
#include "testing/text_files.h"

namespace convert {

class frame_fixture {
 public:
  frame_fixture() : state_(std::make_unique<run_state>()), rs(*state_) {
    rs.pf = &pf;
    std::strcpy(rs.input_path, "IN.KLW");
    std::strcpy(rs.output_path, "IN.KLZ");
  }

  // Puts `text` into the load region with the end marker, and locates its sections.
  cursor load(const std::string& text) {
    rs.load_buffer = rs.load_region;
    std::memcpy(rs.load_buffer, text.data(), text.size());
    std::memcpy(rs.load_buffer + text.size(), end_marker, end_marker_size + 1);
    rs.kept_size = text.size();
    locate_sections(rs);
    return rs.load_buffer;
  }

  void open_output() { output_open(rs); }

  // Converts `text` with the translation `conv` as the run does once the file is loaded; the KLZ
  // file with LF line ends, or "(none)" when no file was kept. `result` is what writing gave.
  std::string convert_with(const converter& conv, const std::string& text) {
    pf.console.clear();
    pf.files.erase(rs.output_path);
    rs.name_line_open = true;
    load(text);
    conv.determine_chart_type(rs);
    result = conv.write_klz_file(rs);
    const auto kept = pf.files.find(rs.output_path);
    return kept == pf.files.end() ? "(none)" : testing_support::lf_only(kept->second);
  }

  // What `writer` writes for `text` (an EOF marker line is added), after the translation's
  // chart type has been determined; `result` is what it returned.
  std::string section_with(const converter& conv, const std::string& text,
                           int (*writer)(run_state&)) {
    start_section(conv, text);
    result = writer(rs);
    return output();
  }
  std::string section_with(const converter& conv, const std::string& text,
                           void (*writer)(run_state&)) {
    start_section(conv, text);
    writer(rs);
    return output();
  }

  // Closes the output and returns its bytes, LF translated back, so that tests read as text.
  std::string output() {
    output_close(rs);
    std::string bytes = pf.files[rs.output_path];
    pf.files.erase(rs.output_path);
    return testing_support::lf_only(bytes);
  }

  fake_platform pf;
  int result = -1;

 private:
  void start_section(const converter& conv, const std::string& text) {
    pf.console.clear();
    load(text + "\\EOF\r\n");
    conv.determine_chart_type(rs);
    open_output();
  }

  std::unique_ptr<run_state> state_;

 public:
  run_state& rs;
};

}  // namespace convert

#endif  // CONVERT_FRAME_FIXTURE_H_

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

  // Closes the output and returns its bytes, LF translated back, so that tests read as text.
  std::string output() {
    output_close(rs);
    std::string bytes = pf.files[rs.output_path];
    pf.files.erase(rs.output_path);
    return lf_only(bytes);
  }

  static std::string lf_only(const std::string& crlf) {
    std::string text;
    for (std::size_t i = 0; i < crlf.size(); ++i) {
      if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
      text += crlf[i];
    }
    return text;
  }

  fake_platform pf;

 private:
  std::unique_ptr<run_state> state_;

 public:
  run_state& rs;
};

}  // namespace convert

#endif  // CONVERT_FRAME_FIXTURE_H_

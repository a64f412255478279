#include "convert/run.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "convert/load.h"
#include "convert/output.h"
#include "convert/primitives.h"
#include "klz_version.h"

namespace convert {
namespace {

// Puts `name` over the name part of both paths and makes the output's last character Z.
bool set_file_names(run_state& rs, const std::string& name) {
  if (rs.input_name_part + name.size() >= path_area_size || name.empty()) return false;
  std::memcpy(rs.input_path + rs.input_name_part, name.c_str(), name.size() + 1);
  std::memcpy(rs.output_path + rs.output_name_part, name.c_str(), name.size() + 1);
  char& last = rs.output_path[rs.output_name_part + name.size() - 1];
  last = last >= 'a' && last <= 'z' ? 'z' : 'Z';
  return true;
}

// The per-file steps up to the conversion; true when the file was converted.
bool convert_found_file(run_state& rs, const converter& conv, const std::string& name) {
  rs.name_line_open = true;
  rs.load_buffer = rs.load_region;
  if (!set_file_names(rs, name)) {
    console_text(rs, name.c_str());
    console_text(rs, "  ");
    report_error(rs, "The path is too long. Not converted.", false, section_file);
    return false;
  }
  if (load_input_file(rs) == 0) return false;
  locate_sections(rs);
  conv.determine_chart_type(rs);
  if (rs.pf->can_open(rs.output_path)) {
    report_error(rs, "A KLZ-file with the same name already exist. Not converted.", false,
                 section_file);
    return false;
  }
  if (conv.write_klz_file(rs) == 0) return false;
  ++rs.converted_count;
  return true;
}

}  // namespace

std::size_t name_part_offset(const char* path) {
#ifdef _WIN32
  const char* slash = std::strrchr(path, '\\');
  if (slash != nullptr) return static_cast<std::size_t>(slash - path) + 1;
  return path[0] != '\0' && path[1] == ':' ? 2 : 0;
#else
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
#endif
}

bool build_search_pattern(run_state& rs, const converter& conv, const char* argument) {
  argument += std::strspn(argument, " \t");
  const std::size_t length = std::strlen(argument);
  if (length >= path_area_size) return false;
  std::memcpy(rs.input_path, argument, length + 1);
  rs.input_name_part = name_part_offset(rs.input_path);
  char* name = rs.input_path + rs.input_name_part;
  char* period = std::strchr(name, '.');
  const std::size_t stem =
      period != nullptr ? static_cast<std::size_t>(period - rs.input_path) : length;
  const std::size_t extension = std::strlen(conv.extension);
  if (stem + extension >= path_area_size) return false;
  std::memcpy(rs.input_path + stem, conv.extension, extension + 1);
  std::memcpy(rs.output_path, rs.input_path, stem + extension + 1);
  rs.output_name_part = rs.input_name_part;
  return true;
}

int conversion_run(const converter& conv, platform& pf, int argc, const char* const* argv) {
  // The run state holds the load region; one per run, nothing per file.
  const std::unique_ptr<run_state> state = std::make_unique<run_state>();
  run_state& rs = *state;
  rs.pf = &pf;
  // Only the first argument may be an option, and only exactly one of these three; every other
  // argument is a pattern.
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    console_format(rs, "%s %s\n", conv.program, klz::version);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;
  console_format(rs, "\n%s\n", conv.banner);
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    console_format(rs, "%s\n", conv.usage);
    console_text(rs, conv.help);
    return 0;
  }
  const int patterns = argc - first;
#ifdef _WIN32
  const bool usage_error = patterns != 1;
#else
  // The shell expands wildcards, so each argument is a pattern of its own.
  const bool usage_error = patterns < 1;
#endif
  if (usage_error) {
    console_format(rs, "%s\n", conv.usage);
    return 2;
  }
  bool found_any = false;
  bool all_converted = true;
  bool escape = false;
  std::vector<std::string> names;
  std::unordered_set<std::string> handled;  // paths found by earlier arguments
  for (int arg = first; arg < argc && !escape; ++arg) {
    if (!build_search_pattern(rs, conv, argv[arg])) {
      console_format(rs, "%s\n", "The path is too long.");
      all_converted = false;
      continue;
    }
    pf.find_files(rs.input_path, rs.input_name_part, names);
    const std::string directory(rs.input_path, rs.input_name_part);
    for (const std::string& name : names) {
      if (patterns > 1 && !handled.insert(directory + name).second) continue;
      found_any = true;
      if (!convert_found_file(rs, conv, name)) all_converted = false;
      if (pf.key_test() == key_event::escape) {
        escape = true;
        break;
      }
    }
  }
  if (!found_any) {
    console_format(rs, "%s\n", "No matching files found.");
  } else if (rs.converted_count >= 2) {
    console_format(rs, "\n%ld %s\n", rs.converted_count, "files converted.");
  }
  return found_any && all_converted ? 0 : 1;
}

}  // namespace convert

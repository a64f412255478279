#include "convert/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "convert/load.h"
#include "convert/name_match.h"
#include "convert/output.h"
#include "convert/primitives.h"
#include "klz_version.h"

namespace convert {
namespace {

// True when the `size` characters at `name` end with `extension`, letters in either case.
bool ends_with_extension(const char* name, std::size_t size, const char* extension) {
  const std::string_view ext(extension);
  return size >= ext.size() && same_but_case({name + size - ext.size(), ext.size()}, ext);
}

// Puts `name` over the name part of both paths and makes the output's last character Z.
bool set_file_names(run_state& rs, const char* name) {
  const std::size_t size = std::strlen(name);
  if (size == 0 || rs.input_name_part + size >= path_area_size) return false;
  std::memcpy(rs.input_path + rs.input_name_part, name, size + 1);
  std::memcpy(rs.output_path + rs.output_name_part, name, size + 1);
  char& last = rs.output_path[rs.output_name_part + size - 1];
  last = last >= 'a' && last <= 'z' ? 'z' : 'Z';
  return true;
}

// The per-file steps up to the conversion; true when the file was converted.
bool convert_found_file(run_state& rs, const converter& conv, const char* name) {
  rs.name_line_open = true;
  if (!set_file_names(rs, name)) {
    console_name(rs, name);
    console_text(rs, "  ");
    report_error(rs, "The path is too long. Not converted.", false, section_file);
    return false;
  }
  if (load_input_file(rs) == 0) return false;
  locate_sections(rs);
  conv.determine_chart_type(rs);
  if (rs.pf->entry_exists(rs.output_path)) {
    report_error(rs, "A KLZ-file with the same name already exist. Not converted.", false,
                 section_file);
    return false;
  }
  if (conv.write_klz_file(rs) == 0) return false;
  ++rs.converted_count;
  return true;
}

// "klw2klz: <what><detail>" on standard error. Built without allocating: it also says that
// memory ran out.
void report_failure(platform& pf, const converter& conv, const char* what, const char* detail) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%s: %s%s\n", conv.program, what, detail);
  if (n > 0) pf.error_write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Writes out the console and gives the run's exit status: `status`, or 1 when standard output
// failed at any time, which is then said on standard error.
int finish(platform& pf, const converter& conv, int status) {
  if (pf.console_flush()) return status;
  const char* why = pf.console_failure();
  report_failure(pf, conv, "cannot write to standard output: ", why != nullptr ? why : "");
  return 1;
}

// Files found by earlier patterns, by folder and name, so that one found again through another
// spelling of its path is converted once. A symbolic link is an entry of its own.
class found_files {
 public:
  bool first_time(const folder_identity& folder, const char* name) {
    key_.assign(reinterpret_cast<const char*>(&folder.volume), sizeof folder.volume);
    key_.append(reinterpret_cast<const char*>(&folder.folder), sizeof folder.folder);
    key_ += name;
    return seen_.insert(key_).second;
  }

 private:
  std::string key_;
  std::unordered_set<std::string> seen_;
};

int run_patterns(const converter& conv, platform& pf, int argc, const char* const* argv) {
  // The run state holds the load region; one per run, nothing per file.
  const std::unique_ptr<run_state> state = std::make_unique<run_state>();
  run_state& rs = *state;
  rs.pf = &pf;
  rs.console_terminal = pf.console_is_terminal();
  // Only the first argument may be an option, and only exactly one of these three; every other
  // argument is a pattern.
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    console_format(rs, "%s %s\n", conv.program, klz::version);
    return finish(pf, conv, 0);
  }
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;
  console_format(rs, "\n%s\n", conv.banner);
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    console_format(rs, "%s\n", conv.usage);
    console_text(rs, conv.help);
    return finish(pf, conv, 0);
  }
  const int patterns = argc - first;
  if (pf.one_pattern_only() ? patterns != 1 : patterns < 1) {
    console_format(rs, "%s\n", conv.usage);
    return finish(pf, conv, 2);
  }
  bool found_any = false;
  bool all_converted = true;
  // Esc, or a console that cannot be written, ends the run after the current file.
  bool stop = pf.console_failure() != nullptr;
  name_list names;
  folder_identity folder;
  found_files handled;
  for (int arg = first; arg < argc && !stop; ++arg) {
    if (!build_search_pattern(rs, conv, argv[arg])) {
      console_format(rs, "%s\n", "The path is too long.");
      all_converted = false;
      continue;
    }
    pf.find_files(rs.input_path, rs.input_name_part, names, patterns > 1 ? &folder : nullptr);
    for (std::size_t i = 0; i < names.size() && !stop; ++i) {
      if (patterns > 1 && !handled.first_time(folder, names[i])) continue;
      found_any = true;
      if (!convert_found_file(rs, conv, names[i])) all_converted = false;
      stop = pf.console_failure() != nullptr || pf.key_test() == key_event::escape;
    }
  }
  if (!found_any) {
    console_format(rs, "%s\n", "No matching files found.");
  } else if (rs.converted_count >= 2) {
    console_format(rs, "\n%ld %s\n", rs.converted_count, "files converted.");
  }
  return finish(pf, conv, found_any && all_converted ? 0 : 1);
}

}  // namespace

bool build_search_pattern(run_state& rs, const converter& conv, const char* argument) {
  const std::size_t length = std::strlen(argument);
  const std::size_t name_part = rs.pf->name_part_offset(argument);
  const char* name = argument + name_part;
  // A name that already ends with the extension is taken whole (report.2024.klw); any other has
  // everything from its first period replaced by it (SALES.TXT and SALES.??? search SALES.KLW).
  std::size_t stem = length;
  const char* extension = "";
  if (!ends_with_extension(name, length - name_part, conv.extension)) {
    const char* period = std::strchr(name, '.');
    if (period != nullptr) stem = static_cast<std::size_t>(period - argument);
    extension = conv.extension;
  }
  const std::size_t extension_size = std::strlen(extension);
  if (stem + extension_size >= path_area_size) return false;
  std::memcpy(rs.input_path, argument, stem);
  std::memcpy(rs.input_path + stem, extension, extension_size + 1);
  std::memcpy(rs.output_path, rs.input_path, stem + extension_size + 1);
  rs.input_name_part = name_part;
  rs.output_name_part = name_part;
  return true;
}

int conversion_run(const converter& conv, platform& pf, int argc, const char* const* argv) {
  try {
    return run_patterns(conv, pf, argc, argv);
  } catch (const std::bad_alloc&) {
    pf.console_flush();
    report_failure(pf, conv, "out of memory", "");
    return 1;
  }
}

}  // namespace convert

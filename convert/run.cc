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

// ---- The help and the options

// The help's texts. "<program>" stands for the command's name, "<TYPE>" for its input type
// (KLW); the lines that differ between the systems' command lines and paths come in pairs.
constexpr const char* help_usage[] = {
    "\nUsage:      <program> [OPTION]... [--] PATTERN...\n",
    "\nUsage:      <program> [OPTION]... [--] PATTERN\n",
};
constexpr const char* help_other_usage[] = {
    "            <program> --help | --version\n",
    "            <program> --help | --version | /?\n",
};
constexpr char help_what[] =
    "\n"
    "Converts every <TYPE> file that PATTERN finds into a KLZ file of the same name\n"
    "beside it; an existing KLZ file is never replaced. Esc between two files ends\n"
    "the run after the current one.\n"
    "\n";
constexpr const char* help_paths[] = {
    "PATTERN is a file name, with or without a folder: a path with / (there are\n"
    "no drives), as in charts/2024/SALES.\n",
    "PATTERN is a file name, with or without a drive and a folder: \\ and / both\n"
    "separate folders, as in SALES, C:SALES, C:\\charts\\SALES or\n"
    "\\\\server\\share\\charts\\SALES.\n",
};
constexpr char help_patterns_and_options[] =
    "In the name * matches any characters and ? any one, letters match in either\n"
    "case, and the extension .<TYPE> is forced onto it: SALES looks for SALES.<TYPE>.\n"
    "A PATTERN that names a folder (charts, or . for the current one) finds every\n"
    "<TYPE> file in it, not in its subfolders.\n"
    "\n"
    "Options come first; short ones may be combined, as in -kq.\n"
    "  -k, --keep-date  gives each KLZ file the modification time of its <TYPE> file:\n"
    "                   <program> -k charts\n"
    "  -q, --quiet      shows only the files that have an error line, and neither\n"
    "                   the banner nor the count: <program> -q charts\n"
    "      --help       prints this text\n"
    "      --version    prints the program's name and version\n"
    "      --           ends the options: every argument after it is a PATTERN, as\n"
    "                   in <program> -- -draft, which converts -draft.<TYPE>\n"
    "\n";
constexpr const char* help_exit_status[] = {
    "Exit status: 0 when files were found and all were converted, 1 when one was\n"
    "not converted or none was found, 2 without a PATTERN or with an unknown\n"
    "option.\n",
    "Exit status: 0 when files were found and all were converted, 1 when one was\n"
    "not converted or none was found, 2 without a PATTERN, with more than one or\n"
    "with an unknown option.\n",
};

// A text made from the help's pieces, with the converter's name and type put in.
class help_text {
 public:
  explicit help_text(const converter& conv) : conv_(conv) {}

  void add(const char* piece) {
    constexpr std::string_view program_mark = "<program>";
    constexpr std::string_view type_mark = "<TYPE>";
    for (std::string_view rest(piece); !rest.empty();) {
      if (rest.substr(0, program_mark.size()) == program_mark) {
        put(conv_.program);
        rest.remove_prefix(program_mark.size());
      } else if (rest.substr(0, type_mark.size()) == type_mark) {
        put(conv_.extension + 1);  // the extension without its period
        rest.remove_prefix(type_mark.size());
      } else {
        const std::size_t plain = std::min(rest.find('<', 1), rest.size());
        put(rest.substr(0, plain));
        rest.remove_prefix(plain);
      }
    }
  }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  void put(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text_ - 1 - size_);
    std::memcpy(text_ + size_, part.data(), n);
    size_ += n;
    text_[size_] = '\0';
  }

  const converter& conv_;
  char text_[4096] = {};
  std::size_t size_ = 0;
};

// The two usage lines of the help, as the system's command line takes the arguments.
void add_usage(help_text& text, const platform& pf) {
  text.add(help_usage[pf.one_pattern_only() ? 1 : 0]);
  text.add(help_other_usage[pf.slash_question_help() ? 1 : 0]);
}

// What --help prints after the banner and the DOS usage line.
void add_help(help_text& text, const platform& pf) {
  add_usage(text, pf);
  text.add(help_what);
  text.add(help_paths[pf.drive_paths() ? 1 : 0]);
  text.add(help_patterns_and_options);
  text.add(help_exit_status[pf.one_pattern_only() ? 1 : 0]);
}

// What the options before the patterns ask for.
struct run_options {
  enum class action { convert, help, version, unknown_option };
  action what = action::convert;
  bool keep_date = false;
  bool quiet = false;
  int first_pattern = 1;   // the index of the first pattern in argv
  char unknown[256] = {};  // the unknown option, as typed (a short one alone: "-x")
};

// Reads the options: every argument from the first until a pattern (anything that does not
// begin with "-", and "-" alone) or "--". Short options may be combined ("-kq"); --help and
// --version end the reading where they stand, as does the first unknown option.
run_options read_options(const platform& pf, int argc, const char* const* argv) {
  using action = run_options::action;
  run_options opts;
  if (argc == 2 && pf.slash_question_help() && std::strcmp(argv[1], "/?") == 0) {
    opts.what = action::help;
    return opts;
  }
  int arg = 1;
  for (; arg < argc && opts.what == action::convert; ++arg) {
    const std::string_view option(argv[arg]);
    if (option.size() < 2 || option[0] != '-') break;
    if (option == "--") {
      ++arg;
      break;
    }
    if (option == "--help") {
      opts.what = action::help;
    } else if (option == "--version") {
      opts.what = action::version;
    } else if (option == "--keep-date") {
      opts.keep_date = true;
    } else if (option == "--quiet") {
      opts.quiet = true;
    } else if (option[1] == '-') {
      opts.what = action::unknown_option;
      std::snprintf(opts.unknown, sizeof opts.unknown, "%s", argv[arg]);
    } else {
      for (const char letter : option.substr(1)) {
        if (letter == 'k') {
          opts.keep_date = true;
        } else if (letter == 'q') {
          opts.quiet = true;
        } else {
          opts.what = action::unknown_option;
          std::snprintf(opts.unknown, sizeof opts.unknown, "-%c", letter);
          break;
        }
      }
    }
  }
  opts.first_pattern = arg;
  return opts;
}

// "klw2klz: unknown option -x" and the usage lines, on standard error.
void report_unknown_option(platform& pf, const converter& conv, const run_options& opts) {
  report_failure(pf, conv, "unknown option ", opts.unknown);
  help_text usage(conv);
  add_usage(usage, pf);
  pf.error_write(usage.data() + 1, usage.size() - 1);  // without the empty line before it
}

// ---- The run

// The pattern that a folder named by `argument` stands for: every file in it, as the argument
// followed by a separator (unless it ends with one, or with a drive) and "*". False when it
// does not fit.
bool folder_pattern(const platform& pf, const char* argument, char (&pattern)[path_area_size]) {
  const std::size_t length = std::strlen(argument);
  const bool ends_folder = pf.name_part_offset(argument) == length;
  const char* rest = ends_folder ? "*" : pf.drive_paths() ? "\\*" : "/*";
  const int n = std::snprintf(pattern, sizeof pattern, "%s%s", argument, rest);
  return n > 0 && static_cast<std::size_t>(n) < sizeof pattern;
}

// Finds the files of the pattern `argument`. A pattern without wildcards that finds no file of
// its forced name but names a folder, as typed, finds every file in that folder instead.
// False when the pattern does not fit the path areas.
bool find_pattern(run_state& rs, const converter& conv, const char* argument, name_list& names,
                  folder_identity* folder) {
  if (!build_search_pattern(rs, conv, argument)) return false;
  platform& pf = *rs.pf;
  pf.find_files(rs.input_path, rs.input_name_part, names, folder);
  const char* may_hold_wildcards = argument + pf.wildcard_part_offset(argument);
  if (!names.empty() || has_wildcard(may_hold_wildcards) || !pf.folder_exists(argument)) {
    return true;
  }
  char pattern[path_area_size];
  if (!folder_pattern(pf, argument, pattern) || !build_search_pattern(rs, conv, pattern)) {
    return false;
  }
  pf.find_files(rs.input_path, rs.input_name_part, names, folder);
  return true;
}

// Converts one found file; in a quiet run its lines are shown only when it had an error line.
bool convert_shown_file(run_state& rs, const converter& conv, const char* name) {
  rs.holding_console = rs.quiet;
  rs.held_size = 0;
  const bool converted = convert_found_file(rs, conv, name);
  rs.holding_console = false;
  rs.held_size = 0;
  return converted;
}

int run_patterns(const converter& conv, platform& pf, int argc, const char* const* argv) {
  // The run state holds the load region; one per run, nothing per file.
  const std::unique_ptr<run_state> state = std::make_unique<run_state>();
  run_state& rs = *state;
  rs.pf = &pf;
  rs.console_terminal = pf.console_is_terminal();
  const run_options opts = read_options(pf, argc, argv);
  switch (opts.what) {
    case run_options::action::version:
      console_format(rs, "%s %s\n", conv.program, klz::version);
      return finish(pf, conv, 0);
    case run_options::action::unknown_option:
      report_unknown_option(pf, conv, opts);
      return finish(pf, conv, 2);
    case run_options::action::help: {
      console_format(rs, "\n%s\n%s\n", conv.banner, conv.usage);
      help_text help(conv);
      add_help(help, pf);
      pf.console_write(help.data(), help.size());
      return finish(pf, conv, 0);
    }
    case run_options::action::convert:
      break;
  }
  rs.keep_date = opts.keep_date;
  rs.quiet = opts.quiet;
  if (!rs.quiet) console_format(rs, "\n%s\n", conv.banner);
  const int first = opts.first_pattern;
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
    if (!find_pattern(rs, conv, argv[arg], names, patterns > 1 ? &folder : nullptr)) {
      console_format(rs, "%s\n", "The path is too long.");
      all_converted = false;
      continue;
    }
    for (std::size_t i = 0; i < names.size() && !stop; ++i) {
      if (patterns > 1 && !handled.first_time(folder, names[i])) continue;
      found_any = true;
      if (!convert_shown_file(rs, conv, names[i])) all_converted = false;
      stop = pf.console_failure() != nullptr || pf.key_test() == key_event::escape;
    }
  }
  if (!found_any) {
    console_format(rs, "%s\n", "No matching files found.");
  } else if (rs.converted_count >= 2 && !rs.quiet) {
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

#include "convert/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Writes one line to standard error: "klw2klz: " and the parts. The console text held goes out
// first, so that on one terminal the line stands after the dialogue that came before it. Built
// without allocating: it also says that memory ran out.
void report_line(platform& pf, const converter& conv, std::initializer_list<const char*> parts) {
  static char line[3 * path_area_size + 256];
  pf.console_flush();
  std::size_t size = 0;
  const auto put = [&size](const char* text) {
    const std::size_t n = std::min(std::strlen(text), sizeof line - 2 - size);
    std::copy_n(text, n, line + size);
    size += n;
  };
  put(conv.program);
  put(": ");
  for (const char* part : parts) put(part);
  line[size++] = '\n';
  pf.error_write(line, size);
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
constexpr char help_patterns[] =
    "In the name * matches any characters and ? any one, letters match in either\n"
    "case, and the extension .<TYPE> is forced onto it: SALES looks for SALES.<TYPE>.\n"
    "A PATTERN that names a folder (charts, or . for the current one) finds every\n"
    "<TYPE> file in it; with -r also those in the folders below it.\n"
    "\n"
    "Options may stand before, between or after the patterns; short ones may be\n"
    "combined, as in -rkq.\n"
    "  -k, --keep-date  gives each KLZ file the modification time of its <TYPE> file:\n"
    "                   <program> -k charts\n"
    "  -q, --quiet      shows only the files that have an error line, and neither\n"
    "                   the banner nor the count: <program> -q charts\n"
    "  -r, --recursive  searches the PATTERN's folder and every folder below it,\n"
    "                   depth first, a folder's files before its subfolders, each\n"
    "                   in name order; hidden folders, and links to folders met on\n"
    "                   the way, are passed over:\n";
constexpr const char* help_recursive_example[] = {
    "                   <program> -r archive, <program> -r 'archive/S*'\n",
    "                   <program> -r archive, <program> -r archive\\S*\n",
};
constexpr char help_options[] =
    "      --help       prints this text\n"
    "      --version    prints the program's name and version\n"
    "      --           ends the options: every argument after it is a PATTERN, as\n"
    "                   in <program> -- -draft, which converts -draft.<TYPE>\n"
    "\n";
constexpr const char* help_exit_status[] = {
    "Exit status: 0 when files were found and all were converted; 1 when one was\n"
    "not converted, none was found, a PATTERN found none or a folder could not be\n"
    "read, and the last line on standard error then says how many of the files\n"
    "found were not converted; 2 without a PATTERN or with an unknown option.\n",
    "Exit status: 0 when files were found and all were converted; 1 when one was\n"
    "not converted, none was found or a folder could not be read, and the last\n"
    "line on standard error then says how many of the files found were not\n"
    "converted; 2 without a PATTERN, with more than one or with an unknown option.\n",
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
  text.add(help_patterns);
  text.add(help_recursive_example[pf.drive_paths() ? 1 : 0]);
  text.add(help_options);
  text.add(help_exit_status[pf.one_pattern_only() ? 1 : 0]);
}

// What the options ask for, and the patterns in the order typed.
struct run_options {
  enum class action { convert, help, version, unknown_option };
  action what = action::convert;
  bool keep_date = false;
  bool quiet = false;
  bool recursive = false;
  std::vector<const char*> patterns;
  char unknown[256] = {};             // the unknown option, as typed (a short one alone: "-x")
  const char* unknown_argument = "";  // the argument that holds it ("-kx")
};

// Reads the arguments as the GNU tools do: every one that begins with "-" (but "-" alone) is an
// option wherever it stands, until "--", after which all are patterns; the others are the
// patterns, in their order. Short options may be combined ("-rkq"); the first of --help,
// --version and an unknown option decides, and the reading ends there.
run_options read_options(const platform& pf, int argc, const char* const* argv) {
  using action = run_options::action;
  run_options opts;
  if (argc == 2 && pf.slash_question_help() && std::strcmp(argv[1], "/?") == 0) {
    opts.what = action::help;
    return opts;
  }
  bool options_ended = false;
  const auto unknown = [&opts](const char* argument, std::string_view option) {
    opts.what = action::unknown_option;
    opts.unknown_argument = argument;
    std::snprintf(opts.unknown, sizeof opts.unknown, "%.*s", static_cast<int>(option.size()),
                  option.data());
  };
  for (int arg = 1; arg < argc && opts.what == action::convert; ++arg) {
    const std::string_view option(argv[arg]);
    if (options_ended || option.size() < 2 || option[0] != '-') {
      opts.patterns.push_back(argv[arg]);
    } else if (option == "--") {
      options_ended = true;
    } else if (option == "--help") {
      opts.what = action::help;
    } else if (option == "--version") {
      opts.what = action::version;
    } else if (option == "--keep-date") {
      opts.keep_date = true;
    } else if (option == "--quiet") {
      opts.quiet = true;
    } else if (option == "--recursive") {
      opts.recursive = true;
    } else if (option[1] == '-') {
      unknown(argv[arg], option);
    } else {
      for (std::size_t i = 1; i < option.size() && opts.what == action::convert; ++i) {
        switch (option[i]) {
          case 'k':
            opts.keep_date = true;
            break;
          case 'q':
            opts.quiet = true;
            break;
          case 'r':
            opts.recursive = true;
            break;
          default: {
            const char letter[3] = {'-', option[i], '\0'};
            unknown(argv[arg], letter);
          }
        }
      }
    }
  }
  return opts;
}

// "Try 'klw2klz --help' for more information." on standard error.
void point_at_help(platform& pf, const converter& conv) {
  char line[128];
  const int n =
      std::snprintf(line, sizeof line, "Try '%s --help' for more information.\n", conv.program);
  if (n > 0) pf.error_write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// "klw2klz: unknown option -x" with the way to a file whose name begins with "-", the usage
// lines and where the help is, on standard error.
void report_unknown_option(platform& pf, const converter& conv, const run_options& opts) {
  const char* argument = opts.unknown_argument;
  const char* extension =
      ends_with_extension(argument, std::strlen(argument), conv.extension) ? "" : conv.extension;
  char detail[640];
  std::snprintf(detail, sizeof detail, " (for a file %.200s%s type ./%.200s or -- %.200s)",
                argument, extension, argument, argument);
  report_line(pf, conv, {"unknown option ", opts.unknown, detail});
  help_text usage(conv);
  add_usage(usage, pf);
  pf.error_write(usage.data() + 1, usage.size() - 1);  // without the empty line before it
  point_at_help(pf, conv);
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

// Builds the search pattern of `argument` into the run state. A pattern without wildcards that
// finds no file of its forced name but names a folder, as typed, stands for every file in that
// folder instead. Unless `recursive` (whose walk searches the pattern's folder itself), `names`
// receives what the pattern found. False when the pattern does not fit the path areas.
bool find_pattern(run_state& rs, const converter& conv, const char* argument, bool recursive,
                  name_list& names, folder_identity* folder) {
  names.clear();
  if (!build_search_pattern(rs, conv, argument)) return false;
  platform& pf = *rs.pf;
  const bool wildcard = has_wildcard(argument + pf.wildcard_part_offset(argument));
  if (!recursive) {
    pf.find_files(rs.input_path, rs.input_name_part, names, folder);
    if (!names.empty() || wildcard || !pf.folder_exists(argument)) return true;
  } else {
    if (wildcard || !pf.folder_exists(argument)) return true;
    // A file of the forced name beside the folder is the one found, as without -r.
    pf.find_files(rs.input_path, rs.input_name_part, names, folder);
    if (!names.empty()) return true;
  }
  char pattern[path_area_size];
  if (!folder_pattern(pf, argument, pattern) || !build_search_pattern(rs, conv, pattern)) {
    return false;
  }
  if (!recursive) pf.find_files(rs.input_path, rs.input_name_part, names, folder);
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

// What the run has done so far, over all its patterns.
struct run_totals {
  long found = 0;  // the files handled, converted or not
  bool all_converted = true;
  bool failed = false;  // a pattern or a folder could not be searched, or a pattern found nothing
  bool stop = false;    // Esc, or a console that cannot be written: no file after the current one
};

// Handles the files found in one folder: each once among several patterns (`handled`), with
// the key test after each.
void convert_files(run_state& rs, const converter& conv, const name_list& names,
                   const folder_identity* folder, found_files& handled, run_totals& totals) {
  platform& pf = *rs.pf;
  for (std::size_t i = 0; i < names.size() && !totals.stop; ++i) {
    if (folder != nullptr && !handled.first_time(*folder, names[i])) continue;
    ++totals.found;
    if (!convert_shown_file(rs, conv, names[i])) totals.all_converted = false;
    totals.stop = pf.console_failure() != nullptr || pf.key_test() == key_event::escape;
  }
}

// The walk of a folder tree: depth first; in each folder its files first, then its subfolders,
// each in the order of their names. One level per depth, kept from pattern to pattern, so that a
// tree costs no allocation per folder once its depth has been reached.
class tree_walk {
 public:
  tree_walk(run_state& rs, const converter& conv, found_files& handled, bool several)
      : rs_(rs), conv_(conv), handled_(handled), several_(several) {}

  // Searches the folder of the pattern in `rs.input_path` and every folder below it; true when
  // it found a file.
  bool walk(run_totals& totals) {
    std::size_t dir_size = rs_.input_name_part;
    const std::size_t name_size = std::strlen(rs_.input_path + dir_size);
    std::memcpy(name_, rs_.input_path + dir_size, name_size + 1);
    std::memcpy(dir_, rs_.input_path, dir_size);
    bool found = false;
    std::size_t depth = 0;
    if (!enter(depth, dir_size, totals, found)) return found;
    while (!totals.stop) {
      level& here = levels_[depth];
      if (here.next == here.folders.size()) {
        if (depth == 0) break;
        --depth;
        continue;
      }
      const char* sub = here.folders[here.next++];
      const std::size_t sub_size = std::strlen(sub);
      if (here.dir_size + sub_size + 1 + name_size >= path_area_size) {
        dir_[here.dir_size] = '\0';
        report_line(*rs_.pf, conv_,
                    {"cannot read the folder ", dir_, sub, ": the path is too long"});
        totals.failed = true;
        continue;
      }
      std::memcpy(dir_ + here.dir_size, sub, sub_size);
      dir_[here.dir_size + sub_size] = rs_.pf->drive_paths() ? '\\' : '/';
      if (enter(depth + 1, here.dir_size + sub_size + 1, totals, found)) ++depth;
    }
    return found;
  }

 private:
  struct level {
    name_list folders;
    std::size_t next = 0;
    std::size_t dir_size = 0;  // the length of the folder's path in `dir_`
    folder_identity identity;
  };

  // Searches the folder whose path is the first `dir_size` bytes of `dir_` and converts its
  // files; true when its subfolders are to be searched, at `depth`.
  bool enter(std::size_t depth, std::size_t dir_size, run_totals& totals, bool& found) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    level& here = levels_[depth];
    here.next = 0;
    here.dir_size = dir_size;
    here.folders.clear();
    std::memcpy(rs_.input_path, dir_, dir_size);
    std::memcpy(rs_.input_path + dir_size, name_, std::strlen(name_) + 1);
    std::memcpy(rs_.output_path, rs_.input_path, std::strlen(rs_.input_path) + 1);
    rs_.input_name_part = dir_size;
    rs_.output_name_part = dir_size;
    platform& pf = *rs_.pf;
    const char* why =
        pf.find_files_and_folders(rs_.input_path, dir_size, names_, here.folders, here.identity);
    if (why != nullptr) {
      report_line(pf, conv_, {"cannot read the folder ", shown_folder(dir_size), ": ", why});
      totals.failed = true;
      // What an exact name finds without the folder's listing is still converted.
      pf.find_files(rs_.input_path, dir_size, names_, nullptr);
      here.folders.clear();
    }
    for (std::size_t above = 0; above < depth; ++above) {
      if (levels_[above].identity == here.identity && here.identity != folder_identity{}) {
        report_line(pf, conv_, {shown_folder(dir_size), ": a folder loop, not searched again"});
        return false;
      }
    }
    if (!names_.empty()) found = true;
    convert_files(rs_, conv_, names_, several_ ? &here.identity : nullptr, handled_, totals);
    return true;
  }

  // The folder of the first `dir_size` bytes of `dir_`, as shown in a message: without the
  // separator at its end, "." for the current one.
  const char* shown_folder(std::size_t dir_size) {
    std::size_t size = dir_size;
    if (size > 1 && dir_[size - 2] != ':') {
      const char last = dir_[size - 1];
      if (last == '/' || (rs_.pf->drive_paths() && last == '\\')) --size;
    }
    if (size == 0) return ".";
    std::memcpy(shown_, dir_, size);
    shown_[size] = '\0';
    return shown_;
  }

  run_state& rs_;
  const converter& conv_;
  found_files& handled_;
  bool several_;
  std::vector<level> levels_;
  name_list names_;
  char dir_[path_area_size] = {};
  char name_[path_area_size] = {};
  char shown_[path_area_size] = {};
};

// Writes out the console and gives the run's exit status: 1 when standard output failed at any
// time, which is then said on standard error, else `status`. A run that ends with 1 after files
// were found says last how many of them were not converted.
int finish(platform& pf, const converter& conv, int status, long found = 0, long converted = 0) {
  if (!pf.console_flush()) {
    const char* why = pf.console_failure();
    report_line(pf, conv, {"cannot write to standard output: ", why != nullptr ? why : ""});
    status = 1;
  }
  if (status == 1 && found > 0) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%ld of %ld %s not converted", found - converted, found,
                  found == 1 ? "file" : "files");
    report_line(pf, conv, {numbers});
  }
  return status;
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
  const std::size_t patterns = opts.patterns.size();
  if (pf.one_pattern_only() ? patterns != 1 : patterns < 1) {
    console_format(rs, "%s\n", conv.usage);
    if (patterns == 0) point_at_help(pf, conv);
    return finish(pf, conv, 2);
  }
  const bool several = patterns > 1;
  run_totals totals;
  // A console that cannot be written converts nothing.
  totals.stop = pf.console_failure() != nullptr;
  name_list names;
  folder_identity folder;
  found_files handled;
  // The walk's paths are large: kept off the stack, and made only for -r.
  const std::unique_ptr<tree_walk> tree =
      opts.recursive ? std::make_unique<tree_walk>(rs, conv, handled, several) : nullptr;
  bool found_any = false;
  for (std::size_t p = 0; p < patterns && !totals.stop; ++p) {
    const char* argument = opts.patterns[p];
    if (!find_pattern(rs, conv, argument, opts.recursive, names, several ? &folder : nullptr)) {
      console_format(rs, "%s\n", "The path is too long.");
      totals.failed = true;
      continue;
    }
    // With -r a file of the forced name beside a folder of the name is the tree's only file.
    bool found = !names.empty();
    if (opts.recursive && !found) {
      found = tree->walk(totals);
    } else {
      convert_files(rs, conv, names, several ? &folder : nullptr, handled, totals);
    }
    found_any = found_any || found;
    if (!found && several) {
      report_line(pf, conv, {argument, ": no matching files"});
      totals.failed = true;
    }
  }
  if (totals.found == 0 && !found_any) {
    console_format(rs, "%s\n", "No matching files found.");
  } else if (rs.converted_count >= 2 && !rs.quiet) {
    console_format(rs, "\n%ld %s\n", rs.converted_count, "files converted.");
  }
  const bool complete = totals.found > 0 && totals.all_converted && !totals.failed;
  return finish(pf, conv, complete ? 0 : 1, totals.found, rs.converted_count);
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
    report_line(pf, conv, {"out of memory"});
    return 1;
  }
}

}  // namespace convert

// Fault injection into a whole conversion run through the fake platform: for every k in turn,
// the k-th file operation of the run fails, until a run makes fewer than k operations. Each
// run must give the dialogue of the clean run with only the failing file's lines changed, leave
// the files of the clean run but for the failing file's output, hold nothing open, and end
// with the right exit status. So it goes with -k, which adds the setting of each output's
// date to the operations, with -q, whose dialogue is the files with an error line alone, and
// with -r over a tree, whose search of a folder may fail too: that folder and those below it
// are then not searched, and the rest is converted.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/fake_platform.h"
#include "convert/run.h"
#include "klw/klw_translation.h"
#include "testing/output_name.h"

namespace {

using convert::fake_platform;
using convert::file_status;
using testing_support::output_name;

const char banner[] = "\nConverts KLW-files to KLZ-files.\n";

// One input file of a folder and what the clean run does with it.
struct input_file {
  std::string path;
  std::string bytes;
  std::string reports;   // error lines printed while its KLZ file is written
  bool converted;        // the clean run converts it
  std::string refusal;   // otherwise the error line that refuses it, after the reports
  std::string existing;  // the content of a KLZ file that is there before the run, if any
};

std::string error_line(const std::string& message, const char* section = "FILE") {
  return "  ERROR!  " + message + " (" + section + ")\n";
}

// The console lines of one file: converted, or refused with `refusal` after `reports`.
std::string block(const input_file& f, bool converted, const std::string& reports,
                  const std::string& refusal) {
  if (converted && reports.empty()) return f.path + "  converted to KLZ-format.\n";
  if (converted) return f.path + "  \n" + reports + "converted to KLZ-format.\n";
  return f.path + "  \n" + reports + refusal;
}

const std::string a_chart = "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\DATA\r\n1\r\n\\EOF\r\n";

// A chart whose KLZ file is larger than the output buffer, so that it takes several writes.
std::string large_chart() {
  std::string text = "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\DATA\r\n";
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",1000,2000,3000,4000,5000,6000\r\n";
  return text + "\\EOF\r\n";
}

const std::string too_many_lines =
    error_line("Too many lines in segment. Skipped extra lines.", "\\HEADER");

std::vector<std::vector<input_file>> folders() {
  const std::string exists =
      error_line("A KLZ-file with the same name already exist. Not converted.");
  return {
      // Every file converts: any failure turns the exit status to 1.
      {
          {"d/A.KLW", large_chart(), "", true, "", ""},
          {"d/E.KLW", "\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n" + a_chart, too_many_lines, true, "",
           ""},
          {"d/f.klw", a_chart, "", true, "", ""},
      },
      // Refusals of every kind between converted files.
      {
          {"d/B.KLW", a_chart, "", false, exists, "kept"},
          {"d/C.KLW", "\\LAYOUT\r\n1,0,2\r\n\\EOF\r\n",
           error_line("Found a non-digit in a numerical field.", "\\LAYOUT"), false,
           error_line("This is not a KLW-file. Not converted.", "\\LAYOUT"), ""},
          {"d/D.KLW", std::string(50, '\x01'), "", false,
           error_line("Probably not an ascii-file. Not converted."), ""},
          {"d/G.KLW", large_chart(), "", true, "", ""},
      },
      // A tree, for -r: in each folder its files, then its subfolders.
      {
          {"d/A.KLW", a_chart, "", true, "", ""},
          {"d/s/B.KLW", large_chart(), "", true, "", ""},
          {"d/s/C.KLW", a_chart, "", false, exists, "kept"},
          {"d/s/t/D.KLW", a_chart, "", true, "", ""},
          {"d/u/E.KLW", a_chart, "", true, "", ""},
      },
  };
}

// Whether the folder's files lie in subfolders, for a run with -r.
bool is_tree(const std::vector<input_file>& folder) {
  for (const input_file& f : folder) {
    if (f.path.find('/', 2) != std::string::npos) return true;
  }
  return false;
}

struct run_outcome {
  int status = -1;
  fake_platform pf;
};

// The options of a run: none, -k or -q; and -r for a tree.
using options = std::vector<const char*>;

void run(const std::vector<input_file>& folder, const options& opts, run_outcome& out) {
  for (const input_file& f : folder) {
    out.pf.files[f.path] = f.bytes;
    if (!f.existing.empty()) out.pf.files[output_name(f.path)] = f.existing;
    out.pf.folders.insert(f.path.substr(0, f.path.rfind('/')));
  }
  out.pf.reads_chunk = 1000;  // several reads for the larger files
  std::vector<const char*> argv = {"klw2klz"};
  argv.insert(argv.end(), opts.begin(), opts.end());
  if (is_tree(folder)) argv.push_back("-r");
  argv.push_back("d/*");
  out.status = convert::conversion_run(klw::klw_converter, out.pf, static_cast<int>(argv.size()),
                                       argv.data());
}

// What a failure of the operation `kind` makes of the file `f`: its console lines, whether the
// file is still converted, and whether its output is still written.
std::string failed_block(const input_file& f, const std::string& kind, file_status failure,
                         bool& converted) {
  converted = false;
  if (kind == "open" || kind == "read") {
    return block(f, false, "", error_line("Cannot read the file. Not converted."));
  }
  if (kind == "create") {
    return block(f, false, "", error_line("Cannot create the KLZ-file. Not converted."));
  }
  if (kind == "write" || kind == "commit") {
    const std::string message = failure == file_status::no_space
                                    ? "The disk is full."
                                    : "Cannot write the KLZ-file. Not converted.";
    return block(f, false, f.reports, error_line(message));
  }
  if (kind == "keep_date") {
    return block(f, false, f.reports,
                 error_line("Cannot keep the date of the file. Not converted."));
  }
  // A failed free-space query refuses nothing (every write is checked), and a failed existence
  // test finds no file: the commit then refuses to replace one that is there.
  converted = f.converted;
  return block(f, f.converted, f.reports, f.refusal);
}

// The dialogue of a run from the console lines of its files: a quiet one shows only the files
// with an error line, and neither banner nor count.
class dialogue {
 public:
  explicit dialogue(bool quiet) : quiet_(quiet), text_(quiet ? "" : banner) {}
  void add(const std::string& lines) {
    if (!quiet_ || lines.find("ERROR!") != std::string::npos || lines.find("No ") == 0) {
      text_ += lines;
    }
  }
  std::string with_count(int converted) const {
    if (quiet_ || converted < 2) return text_;
    return text_ + "\n" + std::to_string(converted) + " files converted.\n";
  }

 private:
  bool quiet_;
  std::string text_;
};

TEST(ConversionFaults, EveryFailingFileOperationCostsOnlyItsFile) {
  for (const options& opts : {options{}, options{"-k"}, options{"-q"}}) {
    const bool keep_date = opts == options{"-k"};
    const bool quiet = opts == options{"-q"};
    for (const std::vector<input_file>& folder : folders()) {
      run_outcome clean;
      run(folder, opts, clean);
      dialogue lines(quiet);
      int converted = 0;
      for (const input_file& f : folder) {
        lines.add(block(f, f.converted, f.reports, f.refusal));
        converted += f.converted ? 1 : 0;
      }
      ASSERT_EQ(clean.pf.console, lines.with_count(converted));
      std::set<std::string> kinds;
      for (const std::string& operation : clean.pf.operations) {
        kinds.insert(operation.substr(0, operation.find(' ')));
      }
      std::set<std::string> expected_kinds = {"open",   "read",  "exists", "free_space",
                                              "create", "write", "commit"};
      if (keep_date) expected_kinds.insert("keep_date");
      if (is_tree(folder)) expected_kinds.insert("search");
      EXPECT_EQ(kinds, expected_kinds);

      for (const file_status failure : {file_status::failed, file_status::no_space}) {
        for (int k = 1;; ++k) {
          run_outcome faulty;
          faulty.pf.fail_operation = k;
          faulty.pf.operation_failure = failure;
          run(folder, opts, faulty);
          EXPECT_EQ(faulty.pf.open_inputs(), 0) << k;
          EXPECT_EQ(faulty.pf.open_outputs(), 0) << k;
          if (!faulty.pf.failed_operation_made()) {
            EXPECT_EQ(faulty.pf.console, clean.pf.console);
            EXPECT_EQ(faulty.pf.files, clean.pf.files);
            break;
          }
          const std::string& operation = faulty.pf.operations[k - 1];
          const std::string kind = operation.substr(0, operation.find(' '));
          const std::string path = operation.substr(kind.size() + 1);
          dialogue expected(quiet);
          std::map<std::string, std::string> files = clean.pf.files;
          int still_converted = 0;
          bool all = true;
          bool found = false;
          for (const input_file& f : folder) {
            bool ok = f.converted;
            if (kind == "search" && f.path.rfind(path, 0) == 0) {
              // In the folder that cannot be read, or below it: not found.
              if (f.converted) files.erase(output_name(f.path));
              all = false;
              continue;
            }
            found = true;
            if (path == f.path || path == output_name(f.path)) {
              expected.add(failed_block(f, kind, failure, ok));
              if (!ok && f.existing.empty()) files.erase(output_name(f.path));
            } else {
              expected.add(block(f, f.converted, f.reports, f.refusal));
            }
            still_converted += ok ? 1 : 0;
            all = all && ok;
          }
          if (!found) expected.add("No matching files found.\n");
          EXPECT_EQ(faulty.pf.console, expected.with_count(still_converted)) << operation;
          EXPECT_EQ(faulty.pf.files, files) << operation;
          EXPECT_EQ(faulty.status, all ? 0 : 1) << operation;
          if (kind == "search") {
            const std::string folder_name = path.size() > 2 ? path.substr(0, path.size() - 1) : "d";
            EXPECT_EQ(
                faulty.pf.errors.rfind(
                    "klw2klz: cannot read the folder " + folder_name + ": Permission denied\n", 0),
                0U)
                << faulty.pf.errors;
          }
        }
      }
    }
  }
}

}  // namespace

// The built klw2klz in the situations its users and their systems bring: names as the shell
// gives them, entries of every kind, a failing standard output, file size and
// memory limits, and an unprivileged user in folders with restricted permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "klw/klw2klz_program.h"
#include "testing/run_program.h"
#include "testing/sanitizers.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"
#include "testing/tmpfs.h"

namespace {

using klw2klz_program::a_chart;
using klw2klz_program::a_chart_klz;
using klw2klz_program::banner;
using klw2klz_program::klw2klz;
using testing_support::can_run_unprivileged;
using testing_support::crlf;
using testing_support::program_result;
using testing_support::run_program;
using testing_support::run_unprivileged;
using testing_support::scratch_dir;
using names = std::vector<std::string>;

const char converted_line[] = "  converted to KLZ-format.\n";
const char exists_line[] =
    "  \n  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n";

// A chart whose translation reports a remark: its header has five lines, one too many.
const char remarked_chart[] =
    "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n\\DATA\r\n1\r\n\\EOF\r\n";

// Runs klw2klz through the shell, `setup` (such as setting a limit) applied first.
program_result klw2klz_after(const scratch_dir& dir, const std::string& setup,
                             const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", setup + "; exec \"$0\" \"$@\"", KLW2KLZ_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/bin/sh", all, dir.path());
}

TEST(Klw2klzSystem, AnEntryOfAnyKindAtTheOutputsNameIsRefusedBeforeTheTranslation) {
  scratch_dir dir;
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW", "D.KLW"}) dir.write(name, remarked_chart);
  ASSERT_EQ(mkdir(dir.file("A.KLZ").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("B.KLZ").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("C.KLZ").c_str(), 0644), 0);
  const program_result r = klw2klz(dir, {"*"});
  EXPECT_EQ(r.out, std::string(banner) + "A.KLW" + exists_line + "B.KLW" + exists_line + "C.KLW" +
                       exists_line +
                       "D.KLW  \n"
                       "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
                       "converted to KLZ-format.\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(dir.list(),
            (names{"A.KLW", "A.KLZ", "B.KLW", "B.KLZ", "C.KLW", "C.KLZ", "D.KLW", "D.KLZ"}));
  EXPECT_TRUE(dir.list("A.KLZ").empty());
}

TEST(Klw2klzSystem, NamesAsTheShellGivesThem) {
  scratch_dir dir;
  const names inputs = {" lead.KLW", "q1.final.KLW", "report.2024.klw", "report.klw"};
  for (const std::string& name : inputs) dir.write(name, a_chart);
  // What `klw2klz *.klw` hands over in a shell, then the program's own matching of the same.
  const program_result shell = klw2klz(dir, inputs);
  std::string dialogue = banner;
  for (const std::string& name : inputs) dialogue += name + converted_line;
  EXPECT_EQ(shell.out, dialogue + "\n4 files converted.\n");
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_EQ(dir.list(), (names{" lead.KLW", " lead.KLZ", "q1.final.KLW", "q1.final.KLZ",
                               "report.2024.klw", "report.2024.klz", "report.klw", "report.klz"}));
  EXPECT_EQ(dir.read("report.2024.klz"), crlf(a_chart_klz));
  for (const char* name : {" lead.KLZ", "q1.final.KLZ", "report.2024.klz", "report.klz"}) {
    std::remove(dir.file(name).c_str());
  }
  const program_result matched = klw2klz(dir, {"*.klw"});
  EXPECT_EQ(matched.out, shell.out);
  // Other name parts still have the extension forced at their first period.
  std::remove(dir.file("report.klz").c_str());
  EXPECT_EQ(klw2klz(dir, {"report.txt"}).out, std::string(banner) + "report.klw" + converted_line);
}

TEST(Klw2klzSystem, OneFileFoundThroughSeveralSpellingsIsConvertedOnce) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("sub/A.KLW", a_chart);
  ASSERT_EQ(symlink("sub", dir.file("alias").c_str()), 0);
  const program_result r =
      run_program(KLW2KLZ_PATH, {"A", "./A", "../sub/A", "../alias/a.klw"}, dir.file("sub"));
  EXPECT_EQ(r.out, std::string(banner) + "A.KLW" + converted_line);
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Klw2klzSystem, StandardOutputThatFailsIsSaidOnStandardError) {
  scratch_dir dir;
  for (const char* name : {"A.KLW", "B.KLW"}) dir.write(name, a_chart);
  const program_result r = run_program(KLW2KLZ_PATH, {"*"}, dir.path(), "", "/dev/full");
  // Both files converted, as the count after the failure says.
  EXPECT_EQ(r.err,
            "klw2klz: cannot write to standard output: No space left on device\n"
            "klw2klz: 0 of 2 files not converted\n");
  EXPECT_EQ(r.exit_status, 1);
  // The dialogue is written in blocks: both files are converted before the first block fails,
  // and every file left is whole.
  EXPECT_EQ(dir.list(), (names{"A.KLW", "A.KLZ", "B.KLW", "B.KLZ"}));
  for (const char* name : {"A.KLZ", "B.KLZ"}) EXPECT_EQ(dir.read(name), crlf(a_chart_klz)) << name;
}

TEST(Klw2klzSystem, FileSizeLimitRefusesTheFileThatPassesIt) {
  scratch_dir dir;
  // The shell's limit counts blocks of 512 bytes: BIG.KLZ would pass it, SMALL.KLZ not.
  std::string big = "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\DATA\r\n";
  for (int i = 0; i < 100; ++i) big += "1,2,3,4,5,6,7,8,9\r\n";
  dir.write("BIG.KLW", big + "\\EOF\r\n");
  dir.write("SMALL.KLW", a_chart);
  const program_result r = klw2klz_after(dir, "ulimit -f 1", {"*"});
  EXPECT_EQ(r.out, std::string(banner) +
                       "BIG.KLW  \n  ERROR!  Cannot write the KLZ-file. Not converted. (FILE)\n"
                       "SMALL.KLW" +
                       converted_line);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(dir.list(), (names{"BIG.KLW", "SMALL.KLW", "SMALL.KLZ"}));
}

TEST(Klw2klzSystem, ManyLongNamesInLittleMemory) {
  if (testing_support::address_sanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  scratch_dir dir;
  const std::string stem(200, 'n');
  for (int i = 0; i < 100000; ++i) {
    const int fd = creat(dir.file(stem + std::to_string(i) + ".KLW").c_str(), 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // Names that do not match are not kept.
  const program_result none = klw2klz_after(dir, "ulimit -v 40000", {"nomatch*"});
  EXPECT_EQ(none.out, std::string(banner) + "No matching files found.\n");
  EXPECT_EQ(none.exit_status, 1);
  // Matching ones that do not fit end the run with one line, not an abort.
  const program_result starved = klw2klz_after(dir, "ulimit -v 16000", {"*"});
  EXPECT_EQ(starved.err, "klw2klz: out of memory\n");
  EXPECT_EQ(starved.exit_status, 1);
}

// A tree as an archive holds one: a hidden folder, a symbolic link to a folder of the tree and
// one back to its top, a file that is no chart, and where it can be mounted, a tmpfs below.
TEST(Klw2klzSystem, RecursiveOverAFolderTree) {
  scratch_dir dir;
  for (const char* folder : {"archive", "archive/2024", "archive/2024/q1", "archive/.svn"}) {
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  }
  for (const char* name : {"archive/S1.KLW", "archive/2024/S2.KLW", "archive/2024/q1/S3.KLW",
                           "archive/.svn/S4.KLW", "archive/2024/T.KLW"}) {
    dir.write(name, a_chart);
  }
  dir.write("archive/notes.txt", "x");
  ASSERT_EQ(symlink("2024", dir.file("archive/alias").c_str()), 0);
  ASSERT_EQ(symlink("..", dir.file("archive/2024/up").c_str()), 0);
  const testing_support::tmpfs_mount mount(dir.file("archive/mnt"), "size=64k,mode=0755");
  if (mount.mounted()) dir.write("archive/mnt/S5.KLW", a_chart);
  const std::string mounted =
      mount.mounted() ? std::string("archive/mnt/S5.KLW") + converted_line : "";

  // A link to a folder is followed where it is typed, with the name part applied below it.
  const program_result typed = klw2klz(dir, {"-r", "archive/alias/S*"});
  EXPECT_EQ(typed.out, std::string(banner) + "archive/alias/S2.KLW" + converted_line +
                           "archive/alias/q1/S3.KLW" + converted_line + "\n2 files converted.\n");
  EXPECT_EQ(typed.err, "");
  EXPECT_EQ(typed.exit_status, 0);
  // The whole tree: a folder's files, then its subfolders, each in name order; the links met in
  // it and the hidden folder passed over; the KLZ files already made are refused.
  const program_result tree = klw2klz(dir, {"archive", "--recursive"});
  EXPECT_EQ(tree.out, std::string(banner) + "archive/S1.KLW" + converted_line +
                          "archive/2024/S2.KLW" + exists_line + "archive/2024/T.KLW" +
                          converted_line + "archive/2024/q1/S3.KLW" + exists_line + mounted + "\n" +
                          (mount.mounted() ? "3" : "2") + " files converted.\n");
  EXPECT_EQ(tree.err, std::string("klw2klz: 2 of ") + (mount.mounted() ? "5" : "4") +
                          " files not converted\n");
  EXPECT_EQ(tree.exit_status, 1);
  EXPECT_EQ(dir.list("archive"),
            (names{".svn", "2024", "S1.KLW", "S1.KLZ", "alias", "mnt", "notes.txt"}));
  EXPECT_EQ(dir.list("archive/2024"), (names{"S2.KLW", "S2.KLZ", "T.KLW", "T.KLZ", "q1", "up"}));
  EXPECT_EQ(dir.list("archive/2024/q1"), (names{"S3.KLW", "S3.KLZ"}));
  EXPECT_EQ(dir.list("archive/.svn"), (names{"S4.KLW"}));
  EXPECT_EQ(dir.read("archive/2024/T.KLZ"), crlf(a_chart_klz));
  if (mount.mounted()) {
    EXPECT_EQ(dir.read("archive/mnt/S5.KLZ"), crlf(a_chart_klz));
  } else {
    std::printf("the mounted file system was not tried: %s\n", mount.why().c_str());
  }
  // Quiet and keeping dates, from the current folder: nothing left to say but the refusals.
  const program_result again = run_program(KLW2KLZ_PATH, {"-rkq", "T"}, dir.file("archive"));
  EXPECT_EQ(again.out, std::string("2024/T.KLW") + exists_line);
  EXPECT_EQ(again.err, "klw2klz: 1 of 1 file not converted\n");
}

class Klw2klzUnprivileged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_run_unprivileged()) GTEST_SKIP() << "setpriv is missing (package util-linux)";
    // The user must reach the scratch folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  }
  scratch_dir dir;
};

TEST_F(Klw2klzUnprivileged, ExactNameInAFolderThatMayBeSearchedButNotListed) {
  ASSERT_EQ(mkdir(dir.file("noread").c_str(), 0777), 0);
  dir.write("noread/A.KLW", a_chart);
  ASSERT_EQ(chmod(dir.file("noread").c_str(), 0333), 0);
  const program_result exact = run_unprivileged(KLW2KLZ_PATH, {"noread/A"}, dir.path());
  EXPECT_EQ(exact.out, std::string(banner) + "noread/A.KLW" + converted_line);
  EXPECT_EQ(exact.exit_status, 0);
  // Other letter cases need the listing, which the folder does not give.
  const program_result other_case = run_unprivileged(KLW2KLZ_PATH, {"noread/a"}, dir.path());
  EXPECT_EQ(other_case.out, std::string(banner) + "No matching files found.\n");
  ASSERT_EQ(chmod(dir.file("noread").c_str(), 0755), 0);
  EXPECT_EQ(dir.read("noread/A.KLZ"), crlf(a_chart_klz));
}

TEST_F(Klw2klzUnprivileged, UnreadableInputAndUnwritableDirectory) {
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0777), 0);
  dir.write("ro/A.KLW", a_chart);
  dir.write("ro/B.KLW", a_chart);
  ASSERT_EQ(chmod(dir.file("ro/A.KLW").c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  const program_result r = run_unprivileged(KLW2KLZ_PATH, {"ro/*"}, dir.path());
  EXPECT_EQ(r.out, std::string(banner) +
                       "ro/A.KLW  \n  ERROR!  Cannot read the file. Not converted. (FILE)\n"
                       "ro/B.KLW  \n  ERROR!  Cannot create the KLZ-file. Not converted. (FILE)\n");
  EXPECT_EQ(r.exit_status, 1);
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0755), 0);
  EXPECT_EQ(dir.list("ro"), (names{"A.KLW", "B.KLW"}));
}

TEST_F(Klw2klzUnprivileged, RecursiveSaysAFolderItCannotReadAndConvertsTheRest) {
  for (const char* folder : {"tree", "tree/open", "tree/secret"}) {
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file(folder).c_str(), 0777), 0);  // whatever the umask
  }
  for (const char* name : {"tree/A.KLW", "tree/open/B.KLW", "tree/secret/C.KLW"}) {
    dir.write(name, a_chart);
  }
  ASSERT_EQ(chmod(dir.file("tree/secret").c_str(), 0), 0);
  const program_result r = run_unprivileged(KLW2KLZ_PATH, {"-r", "tree"}, dir.path());
  EXPECT_EQ(r.out, std::string(banner) + "tree/A.KLW" + converted_line + "tree/open/B.KLW" +
                       converted_line + "\n2 files converted.\n");
  EXPECT_EQ(r.err,
            "klw2klz: cannot read the folder tree/secret: Permission denied\n"
            "klw2klz: 0 of 2 files not converted\n");
  EXPECT_EQ(r.exit_status, 1);
  ASSERT_EQ(chmod(dir.file("tree/secret").c_str(), 0755), 0);
  EXPECT_EQ(dir.list("tree/secret"), names{"C.KLW"});
}

}  // namespace

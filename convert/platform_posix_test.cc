/*
 * Tests posix_platform against a real file system and real terminals: searches, input, free space,
 * outputs that get their name only at commit, and keys. The file and folder tests work in scratch
 * folders, with small tmpfs mounts where a disk has to fill up, and switch terminal use off. The
 * terminal tests start this same program again inside a pseudo-terminal, where a static
 * initializer turns it into the key probe, and compare what it prints, its exit status and the
 * terminal modes before and after. Two small parts, the key decoder and the naming decision, are
 * checked by tables without any system calls.
 */
#include "convert/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/run_in_pty.h"
#include "testing/scratch_dir.h"
#include "testing/tmpfs.h"

namespace convert {
namespace {

using testing_support::scratch_dir;
using testing_support::tmpfs_mount;
using names = std::vector<std::string>;

// ---- The key probe: when this test program is started with KLZ_KEY_PROBE set, it is no
// test run but a small program that the terminal tests run in a pseudo-terminal. It takes the
// terminal as the converters do, reports the modes it set and what each key test found,
// through the platform's console.

void say(posix_platform& pf, const std::string& text) {
  pf.console_write(text.data(), text.size());
}

// The exit status tells the tests how the probe ended: 0 after a lone Esc, 3 in "exit" mode, 9
// when no Esc came in time. Only "exit" is told apart here, so "keys" and "wait" run the same
// loop.
int run_key_probe(const std::string& mode) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT is among the signals tried
  posix_platform pf;
  termios modes{};
  // Read after `pf` was built, so these are the modes the platform set and not those the terminal
  // started with.
  tcgetattr(STDIN_FILENO, &modes);
  char line[96];
  std::snprintf(line, sizeof line, "terminal=%d icanon=%d echo=%d isig=%d vmin=%d vtime=%d\n",
                pf.uses_terminal() ? 1 : 0, (modes.c_lflag & ICANON) != 0 ? 1 : 0,
                (modes.c_lflag & ECHO) != 0 ? 1 : 0, (modes.c_lflag & ISIG) != 0 ? 1 : 0,
                modes.c_cc[VMIN], modes.c_cc[VTIME]);
  say(pf, line);
  // No line end: the test sees "ready" only if the key test flushes standard output.
  say(pf, "ready");
  if (mode == "exit") {
    say(pf, " bye");
    std::exit(3);  // leaves `pf` alive: only the exit hook can restore the modes
  }
  // At least 5000 times 2 ms, about ten seconds: the limit makes a probe that gets no key end by
  // itself instead of hanging the test run.
  for (int round = 0; round < 5000; ++round) {
    const key_event key = pf.key_test();
    if (key == key_event::escape) {
      say(pf, "\nescape\n");
      return 0;
    }
    // The line end comes before the word, because "ready" was written without one. Ready, other,
    // escape thus come out as three separate lines.
    if (key == key_event::other) say(pf, "\nother");
    usleep(2000);
  }
  return 9;
}

// Runs during static initialization, before main, so in a probe process no test is started.
// Objects further down in this file that need a constructor to run, such as pattern_cases, are not
// built yet at that point, so run_key_probe must not use them.
[[maybe_unused]] const int key_probe_hook = [] {
  const char* mode = std::getenv("KLZ_KEY_PROBE");
  if (mode != nullptr) std::exit(run_key_probe(mode));
  return 0;
}();

// Gives the path of the running executable, or an empty string when the link cannot be read.
// readlink writes no terminating null, so the string is built from the returned length.
std::string self_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<std::size_t>(n));
}

// Starts this program through env, which sets KLZ_KEY_PROBE for the child alone. Setting it in the
// test process would also reach every other child started from here.
testing_support::pty_result run_probe(const std::string& mode,
                                      const std::vector<testing_support::pty_step>& steps) {
  scratch_dir dir;
  return testing_support::run_in_pty("/usr/bin/env", {"KLZ_KEY_PROBE=" + mode, self_program()},
                                     dir.path(), steps);
}

// ---- Helpers

posix_platform::options files_only(bool unnamed = true) {
  posix_platform::options opts;
  // Without this a platform built in a test would take over the terminal from which the tests are
  // run.
  opts.use_terminal = false;
  opts.unnamed_temporaries = unnamed;
  return opts;
}

// Copies the list into a vector, so that one comparison checks the names, their number and their
// order.
names listed(const name_list& list) {
  names all;
  for (std::size_t i = 0; i < list.size(); ++i) all.emplace_back(list[i]);
  return all;
}

// The list is given an entry beforehand, so every test that goes through here also checks that
// find_files empties the list first. `name_part` is the index in the pattern where the file name
// begins.
names find(posix_platform& pf, const std::string& pattern, std::size_t name_part,
           folder_identity* folder = nullptr) {
  name_list found;
  found.add("left over from before");
  pf.find_files(pattern.c_str(), name_part, found, folder);
  return listed(found);
}

names find_in(posix_platform& pf, const std::string& dir, const std::string& name_part) {
  return find(pf, dir + "/" + name_part, dir.size() + 1);
}

// Runs a block in another working directory.
class working_dir {
 public:
  // getcwd with a null buffer allocates the result with malloc, hence std::free as the deleter.
  // The member is initialized before the body runs, so it holds the folder from before chdir. A
  // constructor cannot use ASSERT, which returns a value-less result, so a failure is only
  // recorded.
  explicit working_dir(const std::string& dir) : previous_(getcwd(nullptr, 0), std::free) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~working_dir() { EXPECT_EQ(chdir(previous_.get()), 0); }
  working_dir(const working_dir&) = delete;
  working_dir& operator=(const working_dir&) = delete;

 private:
  std::unique_ptr<char, decltype(&std::free)> previous_;
};

// Sets the umask for a scope. umask returns the old mask while setting the new one, so a single
// call does both. The mask belongs to the whole process, so it has to be put back before other
// tests create files.
class umask_scope {
 public:
  explicit umask_scope(mode_t mask) : previous_(umask(mask)) {}
  ~umask_scope() { umask(previous_); }
  umask_scope(const umask_scope&) = delete;
  umask_scope& operator=(const umask_scope&) = delete;

 private:
  mode_t previous_;
};

// The options of a tmpfs of 16 KiB, for a file system that fills up.
const char small_tmpfs[] = "size=16k,mode=0755";

// ---- Directory search

class FindFiles : public ::testing::Test {
 protected:
  // Builds one folder with each kind of entry the search has to tell apart. "A.KLW" and "a.klw"
  // are two files here, so the scratch folder must lie on a file system that distinguishes case.
  void SetUp() override {
    for (const char* name : {"b.klw", "A.KLW", "a.klw", "C.Klw", "a.txt", "ab.klw", "abc.klw",
                             ".hidden.klw", "back\\slash.klw"}) {
      dir_.write(name, "x");
    }
    ASSERT_EQ(mkdir(dir_.file("dir.klw").c_str(), 0755), 0);
    dir_.write("dir.klw/inner.klw", "x");
    // Link targets are relative to the folder that holds the link, so these resolve the same way
    // whatever the working directory is.
    ASSERT_EQ(symlink("b.klw", dir_.file("link.klw").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir_.file("dead.klw").c_str()), 0);
    ASSERT_EQ(symlink("dir.klw", dir_.file("ldir.klw").c_str()), 0);
    ASSERT_EQ(mkfifo(dir_.file("pipe.klw").c_str(), 0644), 0);
  }

  scratch_dir dir_;
  posix_platform pf_{files_only()};
};

// `pattern` is the name part alone; the tests put the folder in front. `expected` must be in byte
// order, since the vectors are compared element by element.
struct pattern_case {
  std::string pattern;
  names expected;
};
// In byte order capitals come before small letters and the dot before both: "A.KLW", "a.klw",
// "a.txt", "ab.klw". Matching ignores case when there is a wildcard. In "a*c.KLW" the star takes
// the "b" of "abc.klw"; in "a.klw*" it takes nothing. A question mark stands for exactly one
// character, so "a?.klw" finds "ab.klw" but neither "a.klw" nor "abc.klw". The backslash is an
// ordinary character.
const pattern_case pattern_cases[] = {
    // Regular files and links to them, in byte order; no directory, link to one, dangling
    // link, FIFO or hidden file; nothing from a subdirectory.
    {"*",
     {"A.KLW", "C.Klw", "a.klw", "a.txt", "ab.klw", "abc.klw", "b.klw", "back\\slash.klw",
      "link.klw"}},
    {"*.klw",
     {"A.KLW", "C.Klw", "a.klw", "ab.klw", "abc.klw", "b.klw", "back\\slash.klw", "link.klw"}},
    {"*.KL?",
     {"A.KLW", "C.Klw", "a.klw", "ab.klw", "abc.klw", "b.klw", "back\\slash.klw", "link.klw"}},
    {"?.klw", {"A.KLW", "C.Klw", "a.klw", "b.klw"}},
    {"a?.klw", {"ab.klw"}},
    {"a*.klw", {"A.KLW", "a.klw", "ab.klw", "abc.klw"}},
    {"a*c.KLW", {"abc.klw"}},
    {"a.klw*", {"A.KLW", "a.klw"}},
    {"**.txt", {"a.txt"}},
    {"back\\*", {"back\\slash.klw"}},
    // Without wildcards: the entry of exactly that name alone; where there is none, every
    // name that differs only in case.
    {"a.klw", {"a.klw"}},
    {"A.KLW", {"A.KLW"}},
    {"A.klw", {"A.KLW", "a.klw"}},
    {"c.KLW", {"C.Klw"}},
    {"LINK.KLW", {"link.klw"}},
    {"link.klw", {"link.klw"}},
    {"DIR.KLW", {}},
    {"back\\slash.klw", {"back\\slash.klw"}},
    {"nothing.klw", {}},
    {"", {}},
    {".hidden.klw", {}},
    {"*hidden*", {}},
    {"dir.klw", {}},
    {"ldir.klw", {}},
    {"dead.klw", {}},
    {"pipe.klw", {}},
    {"inner.klw", {}},
};

TEST_F(FindFiles, Patterns) {
  for (const pattern_case& c : pattern_cases) {
    EXPECT_EQ(find_in(pf_, dir_.path(), c.pattern), c.expected) << "pattern " << c.pattern;
  }
}

// The search of one folder of a tree finds what the search of that folder alone finds, and the
// subfolders to go on into: no hidden one, and no link to one.
TEST_F(FindFiles, InATreeTheSameFilesAndTheFoldersBelow) {
  ASSERT_EQ(mkdir(dir_.file(".git").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("Zsub").c_str(), 0755), 0);
  // A link to the folder itself: a search that went on into links to folders would go round in
  // circles here.
  ASSERT_EQ(symlink(".", dir_.file("loop").c_str()), 0);
  for (const pattern_case& c : pattern_cases) {
    name_list found;
    name_list folders;
    found.add("left over");
    folders.add("left over");
    folder_identity folder;
    const std::string pattern = dir_.path() + "/" + c.pattern;
    EXPECT_EQ(
        pf_.find_files_and_folders(pattern.c_str(), dir_.path().size() + 1, found, folders, folder),
        nullptr);
    EXPECT_EQ(listed(found), c.expected) << "pattern " << c.pattern;
    // The folders are the same for every pattern, even for the empty one: the pattern selects
    // files and has no say in which subfolders are listed.
    EXPECT_EQ(listed(folders), (names{"Zsub", "dir.klw"})) << "pattern " << c.pattern;
    struct stat st {};
    ASSERT_EQ(stat(dir_.path().c_str(), &st), 0);
    // The identity of a folder is its device and inode number, which is what makes different
    // spellings of a path comparable.
    EXPECT_EQ(folder, (folder_identity{static_cast<std::uint64_t>(st.st_dev),
                                       static_cast<std::uint64_t>(st.st_ino)}));
  }
  // A folder that is not there finds nothing and is no failure.
  name_list found;
  name_list folders;
  folder_identity folder;
  // The pattern ends in a single "*", so the name part begins at the last character, size() - 1.
  const std::string missing = dir_.file("missing/*");
  EXPECT_EQ(pf_.find_files_and_folders(missing.c_str(), missing.size() - 1, found, folders, folder),
            nullptr);
  EXPECT_TRUE(found.empty() && folders.empty());
}

TEST_F(FindFiles, UnusableDirectoryPartFindsNothing) {
  // A missing folder, a regular file and a FIFO in place of the folder. The last must not be
  // opened in a way that waits for a writer, or the search would hang.
  EXPECT_EQ(find_in(pf_, dir_.file("missing"), "*.klw"), names{});
  EXPECT_EQ(find_in(pf_, dir_.file("b.klw"), "*"), names{});
  EXPECT_EQ(find_in(pf_, dir_.file("pipe.klw"), "*"), names{});
  // Taken literally: no drive prefix, no backslash as separator.
  EXPECT_EQ(find_in(pf_, dir_.path() + "\\dir.klw", "*"), names{});
  // Afterwards the directory is read again, not taken from a failed attempt.
  EXPECT_EQ(find_in(pf_, dir_.file("dir.klw"), "*"), names{"inner.klw"});
}

TEST_F(FindFiles, EmptyDirectoryPartSearchesTheCurrentDirectory) {
  const working_dir here(dir_.path());
  EXPECT_EQ(find(pf_, "?.KLW", 0), (names{"A.KLW", "C.Klw", "a.klw", "b.klw"}));
  // The name part begins at 8, the length of "dir.klw/", so this one searches a folder relative to
  // the current one.
  EXPECT_EQ(find(pf_, "dir.klw/*", 8), names{"inner.klw"});
  EXPECT_EQ(find(pf_, "b.klw", 0), names{"b.klw"});
}

TEST_F(FindFiles, NamePartBeyondThePatternFindsNothing) {
  // "a.klw" has five characters, so index 5 is its terminating null and index 6 lies outside the
  // string. The search must refuse that offset without reading there.
  EXPECT_EQ(find(pf_, "a.klw", 6), names{});
  name_list found;
  found.add("old");
  pf_.find_files(nullptr, 0, found, nullptr);
  // Even a null pattern has to clear the list, or the caller would go on with the names of an
  // earlier search.
  EXPECT_TRUE(found.empty());
}

TEST_F(FindFiles, EverySearchSeesTheFolderAsItIsThen) {
  EXPECT_EQ(find_in(pf_, dir_.path(), "b*"), (names{"b.klw", "back\\slash.klw"}));
  // The file is added and later removed between searches by the same platform object, so a listing
  // kept from the first search would show up as a wrong result, both with wildcards and with an
  // exact name.
  dir_.write("bz.klw", "x");
  EXPECT_EQ(find_in(pf_, dir_.path(), "b*"), (names{"b.klw", "back\\slash.klw", "bz.klw"}));
  EXPECT_EQ(find_in(pf_, dir_.path(), "BZ.KLW"), names{"bz.klw"});
  ASSERT_EQ(std::remove(dir_.file("bz.klw").c_str()), 0);
  EXPECT_EQ(find_in(pf_, dir_.path(), "bz.klw"), names{});
}

TEST_F(FindFiles, OneFolderHoweverItsPathIsSpelled) {
  scratch_dir other;
  ASSERT_EQ(symlink(dir_.path().c_str(), other.file("alias").c_str()), 0);
  folder_identity plain;
  folder_identity dotted;
  folder_identity aliased;
  folder_identity elsewhere;
  EXPECT_EQ(find(pf_, dir_.path() + "/b.klw", dir_.path().size() + 1, &plain), names{"b.klw"});
  // This spelling ends in a slash, so its full length is already the start of the name, with no 1
  // to add. It goes down into dir.klw and back up to the same folder.
  const std::string spelled = dir_.path() + "/./dir.klw/../";
  EXPECT_EQ(find(pf_, spelled + "b.klw", spelled.size(), &dotted), names{"b.klw"});
  EXPECT_EQ(find(pf_, other.file("alias/b*"), other.file("alias/").size(), &aliased),
            (names{"b.klw", "back\\slash.klw"}));
  // Only the identity is wanted here, so the names found are ignored.
  find(pf_, other.file("*"), other.path().size() + 1, &elsewhere);
  EXPECT_EQ(dotted, plain);
  EXPECT_EQ(aliased, plain);
  EXPECT_FALSE(elsewhere == plain);
}

TEST(FindFilesAtTheLimit, LongestNames) {
  scratch_dir dir;
  // NAME_MAX - 4 letters and four characters of extension give a name of exactly NAME_MAX bytes,
  // the longest a folder entry can have.
  const std::string longest = std::string(NAME_MAX - 4, 'N') + ".klw";
  const std::string other = std::string(NAME_MAX - 4, 'N') + ".klv";
  dir.write(longest, "x");
  dir.write(other, "x");
  posix_platform pf(files_only());
  EXPECT_EQ(find_in(pf, dir.path(), "*.KLW"), names{longest});
  // No entry has this spelling, so the search must fall back to comparing without case, over the
  // full length of the name.
  EXPECT_EQ(find_in(pf, dir.path(), std::string(NAME_MAX - 4, 'n') + ".klw"), names{longest});
  // The star has to stretch over all but the first and last of the N's. Both names match, ".klv"
  // before ".klw" in byte order.
  EXPECT_EQ(find_in(pf, dir.path(), "N*N.kl?"), (names{other, longest}));
}

// ---- Input

TEST(Input, ReadsEveryByteUnchangedInChunks) {
  scratch_dir dir;
  std::string bytes = "line\r\nnext\n\x1a";
  // Added on its own, because a string assigned from a literal ends at the first null character.
  // Line ends, 0x1A and null are bytes that reading in a text mode could change or take for the
  // end.
  bytes += '\0';
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  dir.write("in.klw", bytes);
  posix_platform pf(files_only());
  input_handle in = -1;
  ASSERT_EQ(pf.open_input(dir.file("in.klw").c_str(), in), file_status::ok);
  std::string read_back;
  // Seven does not divide the 269 bytes of the file: 38 full chunks hold 266 and leave a last one
  // of 3. That covers the short chunk as well as the read of 0 bytes that ends the loop.
  char chunk[7];
  std::size_t got = 0;
  do {
    ASSERT_EQ(pf.read_input(in, chunk, sizeof chunk, got), file_status::ok);
    ASSERT_LE(got, sizeof chunk);
    read_back.append(chunk, got);
  } while (got > 0);
  pf.close_input(in);
  EXPECT_EQ(read_back, bytes);
}

TEST(Input, Failures) {
  scratch_dir dir;
  dir.write("file", "x");
  posix_platform pf(files_only());
  // Starts as 0, so that the -1 found below must have been put there by open_input. A caller may
  // rely on the handle being -1 after a failure.
  input_handle in = 0;
  const std::string missing = dir.file("missing");
  const file_status status = pf.open_input(missing.c_str(), in);
  EXPECT_EQ(status, file_status::not_found);
  EXPECT_STREQ(status.file(), missing.c_str());  // a failure names its file
  EXPECT_EQ(in, -1);
  // A path that goes through a regular file counts as not found, the same as a missing name, and
  // not as a general failure.
  EXPECT_EQ(pf.open_input(dir.file("file/below").c_str(), in), file_status::not_found);
  // Only ordinary files are opened, and at once: a FIFO without a writer does not wait.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  EXPECT_EQ(pf.open_input(dir.path().c_str(), in), file_status::failed);
  EXPECT_EQ(pf.open_input(dir.file("fifo").c_str(), in), file_status::failed);
  EXPECT_EQ(pf.open_input("/dev/null", in), file_status::failed);
  EXPECT_EQ(in, -1);
}

// entry_exists asks whether the name is taken, not whether the file can be used. A dangling link
// and a file without read permission both count, since an output could not get that name either.
TEST(Input, AnyEntryOfTheNameExists) {
  scratch_dir dir;
  dir.write("file", "x");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dead").c_str()), 0);
  ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
  dir.write("unreadable", "x");
  ASSERT_EQ(chmod(dir.file("unreadable").c_str(), 0), 0);
  posix_platform pf(files_only());
  for (const char* name : {"file", "fifo", "folder", "dead", "link", "unreadable"}) {
    EXPECT_TRUE(pf.entry_exists(dir.file(name).c_str())) << name;
  }
  EXPECT_FALSE(pf.entry_exists(dir.file("missing").c_str()));
  EXPECT_FALSE(pf.entry_exists(dir.file("file/below").c_str()));
  EXPECT_FALSE(pf.entry_exists(dir.file("FILE").c_str()));  // names are told apart by case
}

TEST(Input, ShortReadThatReachesTheSizeEndsTheFile) {
  scratch_dir dir;
  dir.write("in.klw", std::string(100, 'x'));
  posix_platform pf(files_only());
  input_handle in = -1;
  ASSERT_EQ(pf.open_input(dir.file("in.klw").c_str(), in), file_status::ok);
  // Larger than the file, so the first read asks for 256 bytes and gets 100.
  char buffer[256];
  std::size_t got = 0;
  ASSERT_EQ(pf.read_input(in, buffer, sizeof buffer, got), file_status::ok);
  EXPECT_EQ(got, 100u);
  // Grown meanwhile: the end was told by the short read, as a file's end is.
  dir.write("in.klw", std::string(200, 'y'));
  ASSERT_EQ(pf.read_input(in, buffer, sizeof buffer, got), file_status::ok);
  // Going on reading could return 100 bytes of the new content behind the old and so join two
  // states of the file. Once the end has been told, it stays told.
  EXPECT_EQ(got, 0u);
  pf.close_input(in);
}

// ---- Free space

TEST(FreeSpace, OfTheFileSystemThatHoldsTheFile) {
  scratch_dir dir;
  const tmpfs_mount small(dir.file("small"), small_tmpfs);
  // Mounting needs rights that the account running the tests may lack, so the test is skipped then
  // and not failed.
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  posix_platform pf(files_only());
  disk_space space;
  // sales.klw does not exist. The query is about the folder that would hold it, so it can be made
  // before the file is created.
  ASSERT_EQ(pf.free_space(dir.file("small/sales.klw").c_str(), space), file_status::ok);
  EXPECT_EQ(space.sectors_per_cluster, 1u);
  // With one sector to a cluster, clusters times sector size is the free space in bytes, and an
  // empty tmpfs of 16 KiB has 16 * 1024 = 16384.
  EXPECT_EQ(space.available_clusters * space.bytes_per_sector, 16384u);
  {
    // The name below has no folder part, so the current directory decides which file system is
    // asked.
    const working_dir inside(dir.file("small"));
    disk_space here;
    ASSERT_EQ(pf.free_space("sales.klw", here), file_status::ok);
    EXPECT_EQ(here.available_clusters * here.bytes_per_sector, 16384u);
  }
  // The directory holding the tmpfs is on another, larger file system.
  ASSERT_EQ(pf.free_space(dir.file("sales.klw").c_str(), space), file_status::ok);
  EXPECT_NE(space.available_clusters * space.bytes_per_sector, 16384u);
  EXPECT_EQ(pf.free_space(dir.file("missing/sales.klw").c_str(), space), file_status::not_found);
  // `space` still held the numbers of the query before. A failure must set the free clusters to 0,
  // so that a caller cannot take old numbers for new ones.
  EXPECT_EQ(space.available_clusters, 0u);
}

TEST(FreeSpace, NearAFullDiskEveryQueryReadsTheFileSystem) {
  scratch_dir dir;
  const tmpfs_mount small(dir.file("small"), small_tmpfs);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  posix_platform pf(files_only());
  const std::string path = dir.file("small/A.KLW");
  disk_space before;
  ASSERT_EQ(pf.free_space(path.c_str(), before), file_status::ok);
  // The size of one cluster, as the platform reports one sector to a cluster. Two of them are
  // written below, which still fits into the 16 KiB with pages of 4096 bytes.
  const std::uint64_t size = before.bytes_per_sector;
  // Another program takes space behind the platform's back: the next query sees it.
  dir.write("small/other", std::string(2 * size, 'x'));
  disk_space after;
  ASSERT_EQ(pf.free_space(path.c_str(), after), file_status::ok);
  // Written as a sum because the counts are unsigned and a difference could wrap around. With 4
  // clusters before, at most 2 may be left after: 2 + 2 <= 4. More than two may have gone, so it
  // is no equality.
  EXPECT_LE(after.available_clusters + 2, before.available_clusters);
}

TEST(FreeSpace, OfAFileInTheRoot) {
  posix_platform pf(files_only());
  disk_space space;
  // The only slash is the root itself. Cutting the path off at the slash would leave an empty
  // folder name, which must not be asked for.
  EXPECT_EQ(pf.free_space("/sales.klw", space), file_status::ok);
  EXPECT_GT(space.bytes_per_sector, 0u);
}

TEST(FreeSpace, OfAFileSystemThatGivesNoSizeIsNotKnown) {
  // /proc reports 0 blocks of 0 free, as fusefat does for a FAT with clusters of 512 bytes.
  posix_platform pf(files_only());
  disk_space space;
  // The answer is `failed` and not `ok` with 0 free, which would look just like a full disk.
  EXPECT_EQ(pf.free_space("/proc/sales.klw", space), file_status::failed);
}

// ---- Output, with an unnamed temporary file and with a hidden name

class Output : public ::testing::TestWithParam<bool> {
 protected:
  std::string out() const { return dir_.file("out.klz"); }
  // The names a listing shows, hidden ones left out.
  names visible() const {
    names shown;
    for (const std::string& name : dir_.list()) {
      if (name[0] != '.') shown.push_back(name);
    }
    return shown;
  }
  output_handle start(const std::string& text) {
    output_handle h = -1;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(pf_.create_output(out().c_str(), h), file_status::ok);
    EXPECT_EQ(pf_.write_output(h, text.data(), text.size()), file_status::ok);
    return h;
  }

  // Members are destroyed in reverse order, so the platform goes first and gives up any output
  // still open while the folder still exists.
  scratch_dir dir_;
  posix_platform pf_{files_only(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Posix, Output, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "HiddenName"; });

TEST_P(Output, AppearsCompleteAtCommitAndNotBefore) {
  output_handle h = -1;
  ASSERT_EQ(pf_.create_output(out().c_str(), h), file_status::ok);
  EXPECT_EQ(pf_.write_output(h, "VERSION\r\n", 9), file_status::ok);
  // An empty write is accepted and adds nothing, as the content read at the end shows.
  EXPECT_EQ(pf_.write_output(h, "", 0), file_status::ok);
  EXPECT_EQ(pf_.write_output(h, "EOF\r\n", 5), file_status::ok);
  // A hidden temporary may exist at this point, so only the visible names are compared. After the
  // commit the full list is checked, which proves that the temporary has gone too.
  EXPECT_EQ(visible(), names{});
  EXPECT_FALSE(pf_.entry_exists(out().c_str()));
  ASSERT_EQ(pf_.commit_output(h, out().c_str(), false), file_status::ok);
  EXPECT_EQ(dir_.list(), names{"out.klz"});
  EXPECT_EQ(dir_.read("out.klz"), "VERSION\r\nEOF\r\n");
}

TEST_P(Output, TakenNameIsRefusedAndLeftAsItWas) {
  // Returns 0 or -1 like symlink and mkdir, so that all the cases can be checked alike. The
  // lambdas capture nothing, which lets them convert to the plain function pointer in the table.
  auto old_file = [](const std::string& p) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && write(fd, "old", 3) == 3 && close(fd) == 0 ? 0 : -1;
  };
  const struct {
    const char* what;
    bool before_create;  // the name is taken before create_output, or only before commit
    int (*take)(const std::string& path);
  } cases[] = {
      {"file", true, old_file},
      {"file appearing meanwhile", false, old_file},
      {"dangling symbolic link", true,
       [](const std::string& p) { return symlink("nowhere", p.c_str()); }},
      {"directory", false, [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before_create) {
      ASSERT_EQ(c.take(out()), 0);
    }
    const output_handle h = start("new");
    if (!c.before_create) {
      ASSERT_EQ(c.take(out()), 0);
    }
    struct stat before {};
    // lstat and not stat: one case is a dangling link, for which stat would fail, and it is the
    // link itself that must stay unchanged.
    ASSERT_EQ(lstat(out().c_str(), &before), 0);
    const std::string name = out();
    const file_status committed = pf_.commit_output(h, name.c_str(), false);
    EXPECT_EQ(committed, file_status::exists);
    EXPECT_STREQ(committed.file(), name.c_str());
    struct stat after {};
    ASSERT_EQ(lstat(out().c_str(), &after), 0);
    // The same inode shows that the entry was not replaced. The size alone would prove little, as
    // "old" and "new" are both three bytes long, so the content of a regular file is read as well.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(dir_.list(), names{"out.klz"});  // no temporary left
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(dir_.read("out.klz"), "old");
    }
    // std::remove also removes links and empty folders, so one call clears the name for the next
    // case, whatever took it.
    std::remove(out().c_str());
  }
}

TEST_P(Output, DiscardedOutputLeavesNothing) {
  pf_.discard_output(start("partial"));
  EXPECT_EQ(dir_.list(), names{});
  {
    // A second platform, because the one of the fixture outlives the test body and its destructor
    // could not be checked here.
    posix_platform other(files_only(GetParam()));
    output_handle h = -1;
    ASSERT_EQ(other.create_output(out().c_str(), h), file_status::ok);
    ASSERT_EQ(other.write_output(h, "partial", 7), file_status::ok);
  }  // destroyed with the output still open
  EXPECT_EQ(dir_.list(), names{});
}

TEST_P(Output, PermissionsFollowTheUmask) {
  for (const mode_t mask : {022, 027, 077, 002}) {
    // The platform was built before the mask is changed, so it must not go by a mask read at
    // construction. Both the creation and the commit fall within this scope.
    const umask_scope scope(mask);
    ASSERT_EQ(pf_.commit_output(start("x"), out().c_str(), false), file_status::ok);
    struct stat st {};
    ASSERT_EQ(stat(out().c_str(), &st), 0);
    // The usual rule for new files: 022 gives 0644, 027 gives 0640, 077 gives 0600 and 002 gives
    // 0664. Temporaries are often made with 0600, and those rights must not stay on the finished
    // output.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    std::remove(out().c_str());
  }
}

TEST_P(Output, ManyOutputsOneAfterAnother) {
  for (int i = 0; i < 20; ++i) {
    const std::string name = dir_.file("f" + std::to_string(i) + ".klz");
    output_handle h = -1;
    ASSERT_EQ(pf_.create_output(name.c_str(), h), file_status::ok) << i;
    ASSERT_EQ(pf_.write_output(h, "x", 1), file_status::ok);
    ASSERT_EQ(pf_.commit_output(h, name.c_str(), false), file_status::ok);
  }
  EXPECT_EQ(dir_.list().size(), 20u);
}

TEST_P(Output, LongestName) {
  // The name has exactly NAME_MAX bytes, so a hidden temporary cannot be called by the full name
  // with something added: that would be too long for the file system.
  const std::string name = dir_.file(std::string(NAME_MAX - 4, 'n') + ".klz");
  output_handle h = -1;
  ASSERT_EQ(pf_.create_output(name.c_str(), h), file_status::ok);
  ASSERT_EQ(pf_.commit_output(h, name.c_str(), false), file_status::ok);
  EXPECT_EQ(dir_.list(), names{std::string(NAME_MAX - 4, 'n') + ".klz"});
}

TEST_P(Output, UnusableDirectoryOrHandle) {
  // Any value but -1 will do here; the check below shows that a failed create_output overwrites
  // it.
  output_handle h = 7;
  EXPECT_EQ(pf_.create_output(dir_.file("missing/out.klz").c_str(), h), file_status::not_found);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(pf_.write_output(-1, "x", 1), file_status::failed);
  EXPECT_EQ(pf_.write_output(99, "x", 1), file_status::failed);
  EXPECT_EQ(pf_.commit_output(0, out().c_str(), false), file_status::failed);
  // discard_output is called for a handle that was not given out. The test takes no status from it
  // and only checks that the folder stays empty.
  pf_.discard_output(3);
  EXPECT_EQ(dir_.list(), names{});
}

TEST_P(Output, FullFileSystemIsNoSpace) {
  const tmpfs_mount small(dir_.file("small"), small_tmpfs);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  const std::string name = dir_.file("small/out.klz");
  output_handle h = -1;
  ASSERT_EQ(pf_.create_output(name.c_str(), h), file_status::ok);
  const std::string block(1024, 'x');
  file_status status = file_status::ok;
  // 64 blocks of 1 KiB are four times what the tmpfs holds, so the space must run out before the
  // loop does. The bound ends the loop even if no write reports an error.
  for (int i = 0; i < 64 && status == file_status::ok; ++i) {
    status = pf_.write_output(h, block.data(), block.size());
  }
  EXPECT_EQ(status, file_status::no_space);
  // The output has to be closed before `small` is destroyed, because an open file keeps a file
  // system busy and stops it from being unmounted.
  pf_.discard_output(h);
  EXPECT_EQ(dir_.list("small"), names{});
}

TEST_P(Output, FileSizeLimitIsAFailedWrite) {
  // Beyond the limit a write fails with EFBIG: the platform keeps SIGXFSZ from ending the
  // process.
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  // Only the soft limit is lowered. A process may raise that again up to the hard limit, so the
  // old value can be put back without special rights.
  limit.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  output_handle h = -1;
  const std::string name = out();
  const file_status created = pf_.create_output(name.c_str(), h);
  // The limit lies inside the block: the system can take the first 1000 bytes and refuse only the
  // rest. The platform must report the whole write as failed all the same.
  const std::string block(1500, 'x');
  const file_status written = pf_.write_output(h, block.data(), block.size());
  // Put back before anything is asserted. The limit holds for every file this process writes, and
  // a failing ASSERT would leave the function with it still in force.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_EQ(created, file_status::ok);
  EXPECT_STREQ(created.file(), "");
  EXPECT_EQ(written, file_status::failed);
  // The failed write names the output by the path it was created for.
  EXPECT_STREQ(written.file(), name.c_str());
  pf_.discard_output(h);
  EXPECT_EQ(dir_.list(), names{});
}

TEST_P(Output, EveryOutputLandsBesideTheInputItWasMadeFrom) {
  // The run's folder is reached through a symbolic link that is switched to another folder
  // while the run goes on (ln -sfn), and the folder itself is then moved away and a new one put
  // under its name (mv): every file of the run is still read from the folder found first, and
  // its output is made there, with that file's modification time.
  for (const char* folder : {"v1", "v2"}) {
    ASSERT_EQ(mkdir(dir_.file(folder).c_str(), 0755), 0);
    for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) {
      const std::string file = std::string(folder) + "/" + name;
      // The content names folder and file, "v1 A.KLW" for example, so an output shows later which
      // folder its input was read from. The modification times below differ between the folders
      // for the same reason.
      dir_.write(file, std::string(folder) + " " + name);
      const timespec times[2] = {{0, UTIME_NOW}, {folder[1] == '1' ? 1500000001 : 1600000002, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(file).c_str(), times, 0), 0);
    }
  }
  ASSERT_EQ(symlink("v1", dir_.file("current").c_str()), 0);
  const std::string current = dir_.file("current");
  // One file's conversion in the order a run uses: read the input to its end, check that the
  // output name is free, create, write, take over the time, commit. An ASSERT that fails in here
  // leaves only the lambda.
  auto convert = [&](const std::string& name) {
    const std::string input = current + "/" + name + ".KLW";
    const std::string output = current + "/" + name + ".KLZ";
    input_handle in = -1;
    ASSERT_EQ(pf_.open_input(input.c_str(), in), file_status::ok) << name;
    char bytes[64];
    std::size_t got = 0;
    ASSERT_EQ(pf_.read_input(in, bytes, sizeof bytes, got), file_status::ok);
    pf_.close_input(in);
    EXPECT_FALSE(pf_.entry_exists(output.c_str())) << name;
    output_handle h = -1;
    ASSERT_EQ(pf_.create_output(output.c_str(), h), file_status::ok);
    ASSERT_EQ(pf_.write_output(h, bytes, got), file_status::ok);
    EXPECT_EQ(pf_.keep_modification_time(h, input.c_str()), file_status::ok) << name;
    EXPECT_EQ(pf_.commit_output(h, output.c_str(), false), file_status::ok) << name;
  };
  // This first search settles which folder the path stands for. The later steps must hold on to
  // it, whatever the path leads to by then.
  EXPECT_EQ(find_in(pf_, current, "*"), (names{"A.KLW", "B.KLW", "C.KLW"}));
  convert("A");
  ASSERT_EQ(symlink("v2", dir_.file("current.new").c_str()), 0);
  // rename replaces the link in one step, so there is no moment at which "current" is missing.
  ASSERT_EQ(rename(dir_.file("current.new").c_str(), current.c_str()), 0);
  // B.KLW exists in both folders, so this result does not tell which one was searched. The content
  // and the time of the output, checked at the end, do.
  EXPECT_EQ(find_in(pf_, current, "B.KLW"), names{"B.KLW"});
  convert("B");
  ASSERT_EQ(rename(dir_.file("v1").c_str(), dir_.file("v1.old").c_str()), 0);
  ASSERT_EQ(mkdir(dir_.file("v1").c_str(), 0755), 0);
  // By now "current" leads to v2 and a new, empty folder is called v1, so no path used so far
  // leads to the first folder. Only something that does not depend on its name, such as an open
  // descriptor, can still reach it.
  convert("C");
  EXPECT_EQ(dir_.list("v1.old"), (names{"A.KLW", "A.KLZ", "B.KLW", "B.KLZ", "C.KLW", "C.KLZ"}));
  for (const char* name : {"A", "B", "C"}) {
    const std::string made = std::string("v1.old/") + name + ".KLZ";
    EXPECT_EQ(dir_.read(made), std::string("v1 ") + name + ".KLW");
    struct stat st {};
    ASSERT_EQ(stat(dir_.file(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000001) << made;
  }
  EXPECT_EQ(dir_.list("v2"), (names{"A.KLW", "B.KLW", "C.KLW"}));
  EXPECT_EQ(dir_.list("v1"), names{});
}

// The output gets the modification time of its source to the nanosecond, on the scratch
// folder's file system and on a tmpfs, and has it from the moment it has its name.
TEST_P(Output, KeepsTheModificationTimeOfItsSource) {
  const tmpfs_mount small(dir_.file("small"), small_tmpfs);
  std::vector<std::string> folders = {""};
  // Without the mount the scratch folder is still tested, and the skip is reported only at the
  // end.
  if (small.mounted()) folders.emplace_back("small/");
  const timespec then = {1500000001, 123456789};
  for (const std::string& folder : folders) {
    const std::string source = dir_.file(folder + "SALES.KLW");
    const std::string output = dir_.file(folder + "SALES.KLZ");
    dir_.write(folder + "SALES.KLW", "x");
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, then};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    output_handle h = -1;
    ASSERT_EQ(pf_.create_output(output.c_str(), h), file_status::ok);
    EXPECT_EQ(pf_.write_output(h, "EOF\r\n", 5), file_status::ok);
    // Set while the output is still unnamed or hidden, after the last write, since a later write
    // would change the modification time again.
    EXPECT_EQ(pf_.keep_modification_time(h, source.c_str()), file_status::ok);
    ASSERT_EQ(pf_.commit_output(h, output.c_str(), false), file_status::ok);
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, then.tv_sec) << folder;
    EXPECT_EQ(st.st_mtim.tv_nsec, then.tv_nsec) << folder;
    // A source that has gone has no time to give: the output is not to be kept then.
    ASSERT_EQ(pf_.create_output((output + "2").c_str(), h), file_status::ok);
    EXPECT_EQ(pf_.keep_modification_time(h, dir_.file(folder + "missing").c_str()),
              file_status::date_not_kept);
    pf_.discard_output(h);
  }
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
}

TEST(FolderExists, OnlyFoldersAndLinksToThem) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("charts").c_str(), 0755), 0);
  dir.write("file", "x");
  ASSERT_EQ(symlink("charts", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.file("dead").c_str()), 0);
  posix_platform pf(files_only());
  // A trailing slash is allowed, and a link to a folder counts as one. In the second list "file/"
  // is refused because the slash demands a folder.
  for (const char* name : {"charts", "charts/", "link", "link/", "."}) {
    EXPECT_TRUE(pf.folder_exists(dir.file(name).c_str())) << name;
  }
  for (const char* name : {"file", "dead", "missing", "file/"}) {
    EXPECT_FALSE(pf.folder_exists(dir.file(name).c_str())) << name;
  }
}

TEST(HiddenTemporary, LiesBesideTheOutput) {
  scratch_dir dir;
  posix_platform pf(files_only(false));
  output_handle h = -1;
  ASSERT_EQ(pf.create_output(dir.file("out.klz").c_str(), h), file_status::ok);
  const names during = dir.list();
  ASSERT_EQ(during.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for the prefix. What follows
  // the prefix is left open.
  EXPECT_EQ(during[0].rfind(".out.klz.", 0), 0u) << during[0];
  // The leading dot keeps an unfinished output out of the searches, even for "*".
  EXPECT_EQ(find_in(pf, dir.path(), "*"), names{});
  ASSERT_EQ(pf.commit_output(h, dir.file("out.klz").c_str(), false), file_status::ok);
  EXPECT_EQ(dir.list(), names{"out.klz"});
}

// What a naming call's failure makes of the output: the next way is tried only when the file
// system does not offer this one and it has not named a file in this folder before.
TEST(NamingOutcome, Table) {
  // Stands for a way of naming that some file systems do not offer; the second predicate calls
  // every error unsupported. With both, the table can show which rule wins when several apply.
  bool (*const no_links)(int) = [](int error) { return error == EPERM || error == EOPNOTSUPP; };
  bool (*const refuses_all)(int) = [](int) { return true; };
  const struct {
    const char* what;
    int error;
    // Whether this way has already named a file in the folder. If it has, the file system does
    // offer it, and the same error then concerns this one file.
    bool worked_here;
    bool (*unsupported)(int);
    bool decided;
    file_status status;  // when decided
  } cases[] = {
      {"named", 0, false, no_links, true, file_status::ok},
      {"named where the way worked", 0, true, no_links, true, file_status::ok},
      {"the name is taken", EEXIST, false, no_links, true, file_status::exists},
      {"the name is taken, whatever the way offers", EEXIST, false, refuses_all, true,
       file_status::exists},
      {"the way is not offered: the next one is tried", EPERM, false, no_links, false,
       file_status::ok},
      {"not offered, by another error", EOPNOTSUPP, false, no_links, false, file_status::ok},
      {"a way that worked in this folder fails for this file", EPERM, true, no_links, true,
       file_status::naming_failed},
      {"the same for any error it calls unsupported", ENOSPC, true, refuses_all, true,
       file_status::no_space},
      {"the disk is full", ENOSPC, false, no_links, true, file_status::no_space},
      {"the quota is full", EDQUOT, true, no_links, true, file_status::no_space},
      {"the hidden name is gone", ENOENT, false, no_links, true, file_status::naming_failed},
      {"any other failure", EACCES, false, no_links, true, file_status::naming_failed},
  };
  for (const auto& c : cases) {
    file_status status = file_status::ok;
    // The result tells whether the matter is settled. EPERM gives false at first, so the next way
    // is tried, but true with naming_failed where the way worked before. A taken name and a full
    // disk are settled either way, as another way would meet the same obstacle. While nothing is
    // decided the status is not compared.
    EXPECT_EQ(naming_outcome(c.error, c.worked_here, c.unsupported, status), c.decided) << c.what;
    if (c.decided) {
      EXPECT_EQ(status, c.status) << c.what;
    }
  }
}

// ---- Keys

TEST(KeyDecoder, Table) {
  const struct {
    // In a literal, \x takes as many hex digits as follow. "\x1bx" is Esc and "x", but a new case
    // of Esc and "a" has to be split into "\x1b" "a", or it would be read as one number.
    std::string bytes;
    key_event expected;
    // True while further bytes could still belong to the last key. A lone Esc is therefore
    // reported as `escape` and as inside a sequence at once: it is the Esc key only if nothing
    // follows.
    bool inside_sequence;
  } cases[] = {
      {"", key_event::none, false},
      {"a", key_event::other, false},
      {"\r", key_event::other, false},
      {"\x7f", key_event::other, false},
      {"\x1b", key_event::escape, true},
      // Esc followed at once by anything is a sequence: Alt+x, Alt+Esc, Alt+arrow.
      {"\x1bx", key_event::other, false},
      {"\x1b\x1b", key_event::other, true},
      {"\x1b\x1b[A", key_event::other, false},
      {"\x1bx\x1b", key_event::escape, true},
      {"a\x1b", key_event::escape, true},
      {"\x1b[A", key_event::other, false},        // arrow up
      {"\x1b[1;5C", key_event::other, false},     // Ctrl+arrow right
      {"\x1b[15~", key_event::other, false},      // F5
      {"\x1b[[A", key_event::other, false},       // F1 on the Linux console
      {"\x1bOP", key_event::other, false},        // F1
      {"\x1bOA\x1b[B", key_event::other, false},  // two arrows
      {"\x1b[A\x1b", key_event::escape, true},    // an arrow, then Esc
      {"\x1b[", key_event::other, true},          // the rest may follow
      {"\x1b[1;5", key_event::other, true},
      {"\x1bO", key_event::other, true},
      {"\x1b[1\x1b", key_event::escape, true},  // a cut sequence, then Esc
      {"\x1b[1\x1b[A", key_event::other, false},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, because it carries its state from byte to byte. For "\x1b[1"
    // and then "\x1b" the second Esc breaks off the unfinished sequence and starts anew, so the
    // result is `escape`.
    key_decoder keys;
    for (const char b : c.bytes) keys.feed(b);
    EXPECT_EQ(keys.result(), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_EQ(keys.inside_sequence(), c.inside_sequence) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyTest, StandardInputThatIsNoTerminalIsNeverRead) {
  // Standard input may be closed (as under CI): then there is nothing to put back.
  const int saved_stdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // An Esc lies ready in the pipe, so a platform that read standard input in spite of it being no
  // terminal would give itself away by its key result or by the bytes missing afterwards.
  ASSERT_EQ(write(pipe_ends[1], "a\x1b", 2), 2);
  ASSERT_EQ(dup2(pipe_ends[0], STDIN_FILENO), STDIN_FILENO);
  {
    // Built with the default options and not with files_only, so it is the pipe, and not an
    // option, that keeps the platform from using a terminal.
    posix_platform pf;
    EXPECT_FALSE(pf.uses_terminal());
    EXPECT_EQ(pf.key_test(), key_event::none);
    EXPECT_EQ(pf.key_test(), key_event::none);
  }
  char left[4];
  EXPECT_EQ(read(STDIN_FILENO, left, sizeof left), 2);
  for (const int fd : pipe_ends) {
    // If standard input was closed at the start, pipe may itself have handed out descriptor 0.
    // That one is dealt with below and must not be closed twice.
    if (fd != STDIN_FILENO) close(fd);
  }
  if (saved_stdin >= 0) {
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
  } else {
    close(STDIN_FILENO);
  }
}

// What the probe must report once the platform has the terminal. Input comes without waiting for a
// line end and without echo, signal keys still work, and with vmin and vtime at 0 a read returns
// at once when no key is there. The terminal itself turns the probe's "\n" into "\r\n".
constexpr char taken_modes[] = "terminal=1 icanon=0 echo=0 isig=1 vmin=0 vtime=0\r\n";

TEST(KeyTest, InATerminalTellsEscFromOtherKeys) {
  using testing_support::type_after;
  // Each key is typed only after the answer to the one before has appeared. Sent together, several
  // keys could be taken by a single key test and reported as one. The escape sequences must each
  // count as one other key, although they begin with the Esc byte.
  const auto r = run_probe("keys", {type_after("ready", "a"), type_after("other", "\x1b[A"),
                                    type_after("other", "\x1bOP"), type_after("other", "\x1b[15~"),
                                    type_after("other", "\x1b")});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            std::string(taken_modes) + "ready\r\nother\r\nother\r\nother\r\nother\r\nescape\r\n");
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
  // Makes sure the terminal was in line mode to begin with. Otherwise equal modes before and after
  // would prove nothing.
  EXPECT_NE(r.before.c_lflag & ICANON, 0u);
}

TEST(KeyTest, KeysTypedBeforeTheTerminalWasTakenAreKept) {
  // Typed ahead, before the program takes the terminal, the Esc waits for the key test.
  const auto r = run_probe("keys", {testing_support::type_after_delay(0, "\x1b")});
  EXPECT_EQ(r.exit_status, 0);
  // Only the end of the output is compared, since the terminal may still echo the early Esc before
  // the platform switches echo off. The platform must change the modes without discarding waiting
  // input, or the probe would run out of rounds and return 9.
  const std::string tail = "ready\r\nescape\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
}

TEST(KeyTest, ModesAreRestoredAtExit) {
  const auto r = run_probe("exit", {});
  EXPECT_EQ(r.exit_status, 3);
  // The probe leaves through std::exit without destroying its platform, and what it wrote last, "
  // bye", must still come out.
  EXPECT_EQ(r.out, std::string(taken_modes) + "ready bye");
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
}

TEST(KeyTest, ModesAreRestoredWhenASignalEndsTheProgram) {
  // Each of these ends a program by default, without running destructors or exit hooks, so the
  // modes have to be put back on the way out of the signal.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(s));
    const auto r = run_probe("wait", {testing_support::signal_after("ready", s)});
    // The status of an end by signal in the manner of a shell: 128 + 2 = 130 for SIGINT, 143 for
    // SIGTERM, 129 for SIGHUP and 131 for SIGQUIT.
    EXPECT_EQ(r.exit_status, 128 + s);
    EXPECT_EQ(r.out, std::string(taken_modes) + "ready");
    EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
  }
}

TEST(KeyTest, CtrlCStillInterrupts) {
  // Typed as a key and not sent as a signal: the terminal turns byte 3 into SIGINT only while ISIG
  // is on, so this checks that the platform leaves that mode set.
  const auto r = run_probe("wait", {testing_support::type_after("ready", "\x03")});
  EXPECT_EQ(r.exit_status, 128 + SIGINT);
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
}

}  // namespace
}  // namespace convert

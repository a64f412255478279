// The built kdzindex in a hostile setting: closed standard descriptors, a file size limit, an
// address space limit, a KDZ.DAT that is not a regular file, and an existing KDZ.IND as its
// user set it up (read-only, shared, a symbolic or a hard link, not a file at all, the database
// itself under another name). The settings that need an unprivileged user run the program as
// nobody (through setpriv) when the test runs as root, and as the test's own user otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "index/kdzindex_program.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/sanitizers.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"
#include "testing/tmpfs.h"
#include "testing/waiting.h"

namespace {

using kdzindex_program::FAILURE;
using kdzindex_program::OLD_INDEX;
using testing_support::program_result;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::scratch_dir;

const std::string PROGRAM = KDZINDEX_PATH;
const std::string EXAMPLE_DB = read_file(EXAMPLES_DIR "/KDZ.DAT");
const std::vector<std::string> CLEAN_FOLDER = {"KDZ.DAT", "KDZ.IND"};

std::string NOT_A_FILE(const char* NAME) {
  return std::string("KDZINDEX: cannot open ") + NAME + ": not a regular file (error 102)\n";
}

// The exit status and line of a KDZ.IND that leads to KDZ.DAT.
constexpr int SAME_FILE = 103;
const std::string SAME_FILE_LINE =
    "KDZINDEX: cannot open KDZ.IND: the same file as KDZ.DAT (error 103)\n";

// What a normal run on DB prints and writes.
struct REFERENCE {
  std::string OUT;
  std::string INDEX;
};

REFERENCE REFERENCE_RUN(const std::string& DB) {
  scratch_dir DIR;
  DIR.write("KDZ.DAT", DB);
  const program_result R = run_program(PROGRAM, {}, DIR.path());
  EXPECT_EQ(R.exit_status, 0) << R.out << R.err;
  return REFERENCE{R.out, DIR.read("KDZ.IND")};
}

// A folder holding DB as KDZ.DAT and an earlier index.
void PREPARE(const scratch_dir& DIR, const std::string& DB = EXAMPLE_DB) {
  DIR.write("KDZ.DAT", DB);
  DIR.write("KDZ.IND", OLD_INDEX);
}

TEST(KdzindexHostile, ClosedStandardDescriptorsNeverReceiveTheIndex) {
  const REFERENCE REF = REFERENCE_RUN(EXAMPLE_DB);
  for (int MASK = 0; MASK < 8; ++MASK) {
    SCOPED_TRACE("closed: " + std::to_string(MASK & 1) + std::to_string((MASK >> 1) & 1) +
                 std::to_string((MASK >> 2) & 1));
    scratch_dir DIR;
    PREPARE(DIR);
    const program_result R =
        testing_support::run_program_with_closed(PROGRAM, {}, DIR.path(), MASK);
    EXPECT_EQ(DIR.list(), CLEAN_FOLDER);
    EXPECT_EQ(DIR.read("KDZ.DAT"), EXAMPLE_DB);
    if ((MASK & 2) != 0) {
      // A closed standard output is a failed one, reported where it can be.
      EXPECT_EQ(R.exit_status, EBADF);
      EXPECT_EQ(R.err, (MASK & 4) != 0 ? "" : FAILURE("cannot write to standard output", EBADF));
      EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
    } else {
      EXPECT_EQ(R.exit_status, 0);
      EXPECT_EQ(R.out, REF.OUT);
      EXPECT_EQ(R.err, "");
      EXPECT_EQ(DIR.read("KDZ.IND"), REF.INDEX);
    }
  }
}

// A database whose 300 plotters have a one-letter name: its index grows faster than the echo
// of its records on the console.
std::string SHORT_NAMES_DB() {
  std::string DB = "\\PLOTTER NAMES\r\n";
  for (int N = 0; N < 300; ++N) DB += "  1 P\r\n";
  DB += "\\END\r\n\\PLOTTERS\r\n*   1\r\nPENS=1\r\n\\END\r\n";
  return DB + EXAMPLE_DB.substr(EXAMPLE_DB.find("\\FONT NAMES"));
}

struct LIMIT_CASE {
  const char* WHAT;
  std::string DB;
  std::size_t BYTES;
  bool CONSOLE_FAILS;  // standard output reaches the limit first, else the index
};

TEST(KdzindexHostile, AFileSizeLimitIsAWriteErrorThatKeepsTheOldIndex) {
  const std::string PRLIMIT = testing_support::find_tool("prlimit");
  if (PRLIMIT.empty()) GTEST_SKIP() << "prlimit is missing (package util-linux)";
  const std::vector<LIMIT_CASE> CASES = {
      {"the index, cut inside a record", SHORT_NAMES_DB(), 10000, false},
      {"the index, at the end of a record", SHORT_NAMES_DB(), std::size_t{53} * 150, false},
      // Above the length of the message, which goes to a file that the limit binds too.
      {"standard output, cut inside the echo of the first record", EXAMPLE_DB, 100, true},
  };
  for (const LIMIT_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    const REFERENCE REF = REFERENCE_RUN(C.DB);
    scratch_dir DIR;
    PREPARE(DIR, C.DB);
    // Standard output goes to a file, which the limit binds as well.
    const program_result R =
        run_program(PRLIMIT, {"--fsize=" + std::to_string(C.BYTES), PROGRAM}, DIR.path());
    EXPECT_EQ(R.exit_status, EFBIG);
    if (C.CONSOLE_FAILS) {
      // The write that the limit cut was continued up to the limit.
      EXPECT_EQ(R.out, REF.OUT.substr(0, C.BYTES));
      EXPECT_EQ(R.err, FAILURE("cannot write to standard output", EFBIG));
    } else {
      const std::string MESSAGE = FAILURE("cannot write KDZ.IND", EFBIG);
      ASSERT_GE(R.out.size(), MESSAGE.size()) << R.out;
      EXPECT_EQ(R.out.substr(R.out.size() - MESSAGE.size()), MESSAGE);
      EXPECT_EQ(REF.OUT.compare(0, R.out.size() - MESSAGE.size(), R.out, 0,
                                R.out.size() - MESSAGE.size()),
                0);
      EXPECT_EQ(R.err, "");
    }
    EXPECT_EQ(DIR.list(), CLEAN_FOLDER);
    EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
  }
}

TEST(KdzindexHostile, AnAddressSpaceLimitNeverAbortsTheRun) {
  if (testing_support::address_sanitized) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit tried here";
  }
  const std::string PRLIMIT = testing_support::find_tool("prlimit");
  if (PRLIMIT.empty()) GTEST_SKIP() << "prlimit is missing (package util-linux)";
  const REFERENCE REF = REFERENCE_RUN(EXAMPLE_DB);
  int COMPLETE = 0;
  int REFUSED = 0;
  // From far too little upwards, until the program has run a few times.
  for (long LIMIT = 1L << 20; LIMIT < (1L << 28) && COMPLETE < 4; LIMIT += 1L << 16) {
    SCOPED_TRACE("address space of " + std::to_string(LIMIT) + " bytes");
    scratch_dir DIR;
    PREPARE(DIR);
    const program_result R =
        run_program(PRLIMIT, {"--as=" + std::to_string(LIMIT), PROGRAM}, DIR.path());
    EXPECT_EQ(DIR.list(), CLEAN_FOLDER);
    if (R.exit_status == 0) {
      ++COMPLETE;
      EXPECT_EQ(R.out, REF.OUT);
      EXPECT_EQ(DIR.read("KDZ.IND"), REF.INDEX);
      continue;
    }
    EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
    if (R.exit_status == ENOMEM) {
      EXPECT_EQ(R.err, "KDZINDEX: out of memory (error 12)\n");
      continue;
    }
    // The system could not load the program: its message, none of the program's.
    ++REFUSED;
    EXPECT_TRUE(R.exit_status == 126 || R.exit_status == 127) << R.exit_status;
    EXPECT_EQ(R.out, "");
    EXPECT_EQ(R.err.find("KDZINDEX"), std::string::npos) << R.err;
  }
  EXPECT_EQ(COMPLETE, 4);
  EXPECT_GT(REFUSED, 0);
}

struct ENTRY_CASE {
  const char* WHAT;
  std::function<void(const scratch_dir&, const std::string&)> MAKE;  // makes the entry NAME
};

// Entries that are not a regular file, under the name NAME of the folder.
const std::vector<ENTRY_CASE> NOT_FILES = {
    {"a FIFO without a writer",
     [](const scratch_dir& D, const std::string& NAME) {
       ASSERT_EQ(mkfifo(D.file(NAME).c_str(), 0644), 0);
     }},
    {"a folder", [](const scratch_dir& D,
                    const std::string& NAME) { ASSERT_EQ(mkdir(D.file(NAME).c_str(), 0755), 0); }},
    {"a link to a FIFO",
     [](const scratch_dir& D, const std::string& NAME) {
       ASSERT_EQ(mkfifo(D.file("fifo").c_str(), 0644), 0);
       ASSERT_EQ(symlink("fifo", D.file(NAME).c_str()), 0);
     }},
};

TEST(KdzindexHostile, AKdzDatOrKdzIndThatIsNotARegularFileIsRefusedAtOnce) {
  for (const char* NAME : {"KDZ.DAT", "KDZ.IND"}) {
    std::vector<ENTRY_CASE> CASES = NOT_FILES;
    // A device that never ends; not as KDZ.IND, where a fault could replace the system's device.
    if (std::strcmp(NAME, "KDZ.DAT") == 0) {
      CASES.push_back({"a link to /dev/zero", [](const scratch_dir& D, const std::string& N) {
                         ASSERT_EQ(symlink("/dev/zero", D.file(N).c_str()), 0);
                       }});
    }
    for (const ENTRY_CASE& C : CASES) {
      SCOPED_TRACE(std::string(NAME) + " is " + C.WHAT);
      scratch_dir DIR;
      PREPARE(DIR);
      ASSERT_EQ(std::remove(DIR.file(NAME).c_str()), 0);
      C.MAKE(DIR, NAME);
      const std::vector<std::string> BEFORE = DIR.list();
      scratch_dir LOGS;
      const pid_t PID = testing_support::start_program(PROGRAM, {}, DIR.path(), "/dev/null",
                                                       LOGS.file("out"), LOGS.file("err"));
      EXPECT_EQ(testing_support::wait_for_end(PID, std::chrono::seconds(10)), 102);
      EXPECT_EQ(LOGS.read("out"), NOT_A_FILE(NAME));
      EXPECT_EQ(LOGS.read("err"), "");
      EXPECT_EQ(DIR.list(), BEFORE);
      if (std::strcmp(NAME, "KDZ.DAT") == 0) {
        EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
      }
    }
  }
}

// The user that the program runs as in the tests of an existing KDZ.IND: nobody when the test
// runs as root, else the test's own user.
struct USER {
  bool AS_NOBODY = geteuid() == 0;
  uid_t UID = AS_NOBODY ? 65534 : geteuid();
  gid_t GID = AS_NOBODY ? 65534 : getegid();
};

struct stat STAT(const std::string& PATH) {
  struct stat ST {};
  EXPECT_EQ(lstat(PATH.c_str(), &ST), 0) << PATH;
  return ST;
}

std::string
LINK_OF(const std::string& PATH) {
  char TARGET[4096];
  const ssize_t N = readlink(PATH.c_str(), TARGET, sizeof TARGET);
  return N < 0 ? "" : std::string(TARGET, static_cast<std::size_t>(N));
}

// Writes BYTES to NAME of DIR with the owner UID, GID and the permission bits MODE.
void PUT_FILE(const scratch_dir& DIR, const std::string& NAME, const std::string& BYTES,
              mode_t MODE, uid_t UID, gid_t GID) {
  DIR.write(NAME, BYTES);
  ASSERT_EQ(chown(DIR.file(NAME).c_str(), UID, GID), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(DIR.file(NAME).c_str(), MODE), 0);
}

void PUT_FOLDER(const scratch_dir& DIR, const std::string& NAME, uid_t UID, gid_t GID) {
  ASSERT_EQ(mkdir(DIR.file(NAME).c_str(), 0755), 0);
  ASSERT_EQ(chown(DIR.file(NAME).c_str(), UID, GID), 0) << std::strerror(errno);
}

// Makes the folder NAME of DIR a shared sticky one (mode 1777) of root, as /tmp is.
void MAKE_STICKY(const scratch_dir& DIR, const std::string& NAME) {
  ASSERT_EQ(chown(DIR.file(NAME).c_str(), 0, 0), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(DIR.file(NAME).c_str(), 01777), 0);
}

struct INDEX_CASE {
  const char* WHAT;
  bool ROOT_ONLY;  // needs the test to run as root
  bool RUN_AS_ROOT;
  // Sets up the folder "home" of the run; KDZ.DAT is there already.
  std::function<void(const scratch_dir&, const USER&)> SETUP;
  int STATUS;
  std::string OUT;  // the whole standard output of a run that fails; the reference's else
  // Checks what the run left (NEW is the index that a normal run writes).
  std::function<void(const scratch_dir&, const USER&, const std::string& NEW)> CHECK;
};

TEST(KdzindexHostile, AnExistingIndexIsReplacedAsTheUserSetItUp) {
  const USER U;
  if (!testing_support::can_run_unprivileged()) {
    GTEST_SKIP() << "as root, this needs setpriv (package util-linux) to run as nobody";
  }
  const REFERENCE REF = REFERENCE_RUN(EXAMPLE_DB);
  const std::vector<INDEX_CASE> CASES = {
      {"a KDZ.IND the user may not write", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0444, U.UID, U.GID);
       },
       EACCES, FAILURE("cannot open KDZ.IND", EACCES),
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/KDZ.IND"), OLD_INDEX);
         EXPECT_EQ(STAT(D.file("home/KDZ.IND")).st_mode & 07777, 0444U);
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      {"a shared KDZ.IND, rebuilt under umask 077", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0664, U.UID, U.GID);
       },
       0, "",
       [](const scratch_dir& D, const USER& U, const std::string& NEW) {
         EXPECT_EQ(D.read("home/KDZ.IND"), NEW);
         const struct stat ST = STAT(D.file("home/KDZ.IND"));
         EXPECT_EQ(ST.st_mode & 07777, 0664U);
         EXPECT_EQ(ST.st_uid, U.UID);
         EXPECT_EQ(ST.st_gid, U.GID);
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      {"another user's KDZ.IND that all may write", true, false,
       [](const scratch_dir& D, const USER&) {
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0666, 0, 0);
       },
       0, "",
       [](const scratch_dir& D, const USER& U, const std::string& NEW) {
         EXPECT_EQ(D.read("home/KDZ.IND"), NEW);
         const struct stat ST = STAT(D.file("home/KDZ.IND"));
         EXPECT_EQ(ST.st_mode & 07777, 0666U);
         // The user may not give the file away: it is theirs.
         EXPECT_EQ(ST.st_uid, U.UID);
       }},
      {"root rebuilds another user's read-only KDZ.IND", true, true,
       [](const scratch_dir& D, const USER&) {
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0444, 65534, 65534);
       },
       0, "",
       [](const scratch_dir& D, const USER&, const std::string& NEW) {
         EXPECT_EQ(D.read("home/KDZ.IND"), NEW);
         const struct stat ST = STAT(D.file("home/KDZ.IND"));
         EXPECT_EQ(ST.st_mode & 07777, 0444U);
         EXPECT_EQ(ST.st_uid, 65534U);
         EXPECT_EQ(ST.st_gid, 65534U);
       }},
      {"a symbolic link into a folder, through a second link", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FOLDER(D, "home/sub", U.UID, U.GID);
         PUT_FILE(D, "home/sub/real.ind", OLD_INDEX, 0640, U.UID, U.GID);
         // The second link is read from the folder that holds it.
         ASSERT_EQ(symlink("real.ind", D.file("home/sub/link").c_str()), 0);
         ASSERT_EQ(symlink("sub/link", D.file("home/KDZ.IND").c_str()), 0);
       },
       0, "",
       [](const scratch_dir& D, const USER&, const std::string& NEW) {
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "sub/link");
         EXPECT_EQ(LINK_OF(D.file("home/sub/link")), "real.ind");
         EXPECT_EQ(D.read("home/sub/real.ind"), NEW);
         EXPECT_EQ(STAT(D.file("home/sub/real.ind")).st_mode & 07777, 0640U);
         EXPECT_EQ(D.list("home"), (std::vector<std::string>{"KDZ.DAT", "KDZ.IND", "sub"}));
         EXPECT_EQ(D.list("home/sub"), (std::vector<std::string>{"link", "real.ind"}));
       }},
      {"a symbolic link to a file that does not exist yet", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FOLDER(D, "home/sub", U.UID, U.GID);
         ASSERT_EQ(symlink("sub/new.ind", D.file("home/KDZ.IND").c_str()), 0);
       },
       0, "",
       [](const scratch_dir& D, const USER&, const std::string& NEW) {
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "sub/new.ind");
         EXPECT_EQ(D.read("home/sub/new.ind"), NEW);
         // A new file: the umask of the run holds.
         EXPECT_EQ(STAT(D.file("home/sub/new.ind")).st_mode & 07777, 0600U);
         EXPECT_EQ(D.list("home/sub"), std::vector<std::string>{"new.ind"});
       }},
      {"a symbolic link into a folder the user may not write", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FOLDER(D, "home/ro", U.UID, U.GID);
         PUT_FILE(D, "home/ro/real.ind", OLD_INDEX, 0644, U.UID, U.GID);
         ASSERT_EQ(chmod(D.file("home/ro").c_str(), 0555), 0);
         ASSERT_EQ(symlink("ro/real.ind", D.file("home/KDZ.IND").c_str()), 0);
       },
       EACCES, FAILURE("cannot create KDZ.IND", EACCES),
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/ro/real.ind"), OLD_INDEX);
         EXPECT_EQ(D.list("home/ro"), std::vector<std::string>{"real.ind"});
       }},
      {"a hard link", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0644, U.UID, U.GID);
         ASSERT_EQ(link(D.file("home/KDZ.IND").c_str(), D.file("home/OTHER.IND").c_str()), 0);
       },
       0, "",
       [](const scratch_dir& D, const USER&, const std::string& NEW) {
         // The other name keeps the old index.
         EXPECT_EQ(D.read("home/KDZ.IND"), NEW);
         EXPECT_EQ(D.read("home/OTHER.IND"), OLD_INDEX);
         EXPECT_EQ(STAT(D.file("home/KDZ.IND")).st_nlink, 1U);
         EXPECT_EQ(STAT(D.file("home/OTHER.IND")).st_nlink, 1U);
       }},
      // A shared sticky folder, as the system's temporary folder: another user's file there
      // may be written but not replaced.
      {"another user's KDZ.IND in a sticky folder of another user", true, false,
       [](const scratch_dir& D, const USER&) {
         MAKE_STICKY(D, "home");
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0666, 0, 0);
       },
       EPERM, FAILURE("cannot open KDZ.IND", EPERM),
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/KDZ.IND"), OLD_INDEX);
         EXPECT_EQ(STAT(D.file("home/KDZ.IND")).st_uid, 0U);
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      {"the user's own KDZ.IND in a sticky folder of another user", true, false,
       [](const scratch_dir& D, const USER& U) {
         MAKE_STICKY(D, "home");
         PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0644, U.UID, U.GID);
       },
       0, "",
       [](const scratch_dir& D, const USER& U, const std::string& NEW) {
         EXPECT_EQ(D.read("home/KDZ.IND"), NEW);
         EXPECT_EQ(STAT(D.file("home/KDZ.IND")).st_uid, U.UID);
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      // Anyone may plant a link in a shared sticky folder: one of another user's that leads
      // to a file of the user's is not followed, whatever the system's own rule for such links.
      {"another user's link in a sticky folder, to root's file, run by root", true, true,
       [](const scratch_dir& D, const USER&) {
         MAKE_STICKY(D, "home");
         PUT_FILE(D, "victim", OLD_INDEX, 0600, 0, 0);
         ASSERT_EQ(symlink("../victim", D.file("home/KDZ.IND").c_str()), 0);
         ASSERT_EQ(lchown(D.file("home/KDZ.IND").c_str(), 65534, 65534), 0);
       },
       EACCES, FAILURE("cannot open KDZ.IND", EACCES),
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("victim"), OLD_INDEX);
         EXPECT_EQ(STAT(D.file("victim")).st_mode & 07777, 0600U);
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "../victim");
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      {"links of the folder's owner and of the user in a sticky folder", true, false,
       [](const scratch_dir& D, const USER& U) {
         MAKE_STICKY(D, "home");
         PUT_FOLDER(D, "home/sub", U.UID, U.GID);
         PUT_FILE(D, "home/sub/real.ind", OLD_INDEX, 0644, U.UID, U.GID);
         ASSERT_EQ(symlink("sub/real.ind", D.file("home/mine").c_str()), 0);
         ASSERT_EQ(lchown(D.file("home/mine").c_str(), U.UID, U.GID), 0);
         // Root owns the folder and this link.
         ASSERT_EQ(symlink("mine", D.file("home/KDZ.IND").c_str()), 0);
       },
       0, "",
       [](const scratch_dir& D, const USER&, const std::string& NEW) {
         EXPECT_EQ(D.read("home/sub/real.ind"), NEW);
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "mine");
         EXPECT_EQ(LINK_OF(D.file("home/mine")), "sub/real.ind");
         EXPECT_EQ(D.list("home/sub"), std::vector<std::string>{"real.ind"});
       }},
      // A KDZ.IND that leads to the database itself: replacing it would destroy the database.
      {"a symbolic link to KDZ.DAT", false, false,
       [](const scratch_dir& D, const USER&) {
         ASSERT_EQ(symlink("KDZ.DAT", D.file("home/KDZ.IND").c_str()), 0);
       },
       SAME_FILE, SAME_FILE_LINE,
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/KDZ.DAT"), EXAMPLE_DB);
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "KDZ.DAT");
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
      {"a chain of symbolic links to KDZ.DAT", false, false,
       [](const scratch_dir& D, const USER& U) {
         PUT_FOLDER(D, "home/sub", U.UID, U.GID);
         ASSERT_EQ(symlink("../KDZ.DAT", D.file("home/sub/db").c_str()), 0);
         ASSERT_EQ(symlink("sub/db", D.file("home/KDZ.IND").c_str()), 0);
       },
       SAME_FILE, SAME_FILE_LINE,
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/KDZ.DAT"), EXAMPLE_DB);
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "sub/db");
         EXPECT_EQ(LINK_OF(D.file("home/sub/db")), "../KDZ.DAT");
         EXPECT_EQ(D.list("home/sub"), std::vector<std::string>{"db"});
       }},
      {"KDZ.DAT and KDZ.IND both links to one shared file", false, false,
       [](const scratch_dir& D, const USER& U) {
         ASSERT_EQ(std::remove(D.file("home/KDZ.DAT").c_str()), 0);
         PUT_FILE(D, "home/shared", EXAMPLE_DB, 0644, U.UID, U.GID);
         ASSERT_EQ(symlink("shared", D.file("home/KDZ.DAT").c_str()), 0);
         ASSERT_EQ(symlink("shared", D.file("home/KDZ.IND").c_str()), 0);
       },
       SAME_FILE, SAME_FILE_LINE,
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/shared"), EXAMPLE_DB);
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.DAT")), "shared");
         EXPECT_EQ(LINK_OF(D.file("home/KDZ.IND")), "shared");
         EXPECT_EQ(D.list("home"), (std::vector<std::string>{"KDZ.DAT", "KDZ.IND", "shared"}));
       }},
      {"a hard link of KDZ.DAT", false, false,
       [](const scratch_dir& D, const USER&) {
         ASSERT_EQ(link(D.file("home/KDZ.DAT").c_str(), D.file("home/KDZ.IND").c_str()), 0);
       },
       SAME_FILE, SAME_FILE_LINE,
       [](const scratch_dir& D, const USER&, const std::string&) {
         EXPECT_EQ(D.read("home/KDZ.DAT"), EXAMPLE_DB);
         EXPECT_EQ(STAT(D.file("home/KDZ.DAT")).st_ino, STAT(D.file("home/KDZ.IND")).st_ino);
         EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
       }},
  };
  for (const INDEX_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    if (C.ROOT_ONLY && !U.AS_NOBODY) continue;
    scratch_dir D;
    ASSERT_EQ(chmod(D.path().c_str(), 0755), 0);
    PUT_FOLDER(D, "home", U.UID, U.GID);
    D.write("home/KDZ.DAT", EXAMPLE_DB);
    C.SETUP(D, U);
    const mode_t MASK = umask(077);
    const program_result R = C.RUN_AS_ROOT
                                 ? run_program(PROGRAM, {}, D.file("home"))
                                 : testing_support::run_unprivileged(PROGRAM, {}, D.file("home"));
    umask(MASK);
    EXPECT_EQ(R.exit_status, C.STATUS);
    EXPECT_EQ(R.out, C.STATUS == 0 ? REF.OUT : C.OUT);
    EXPECT_EQ(R.err, "");
    C.CHECK(D, U, REF.INDEX);
  }
}

// Sets (ON) or clears the inode flag FLAG of PATH; the error, or 0.
int SET_FLAG(const std::string& PATH, int FLAG, bool ON) {
  const int FD = open(PATH.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0) return errno;
  int FLAGS = 0;
  int WHY = ioctl(FD, FS_IOC_GETFLAGS, &FLAGS) == 0 ? 0 : errno;
  FLAGS = ON ? FLAGS | FLAG : FLAGS & ~FLAG;
  if (WHY == 0 && ioctl(FD, FS_IOC_SETFLAGS, &FLAGS) != 0) WHY = errno;
  close(FD);
  return WHY;
}

TEST(KdzindexHostile, AnAppendOnlyOrImmutableIndexIsRefusedBeforeTheRun) {
  const USER U;
  if (!U.AS_NOBODY) GTEST_SKIP() << "setting these flags needs root (CAP_LINUX_IMMUTABLE)";
  if (!testing_support::can_run_unprivileged()) {
    GTEST_SKIP() << "as root, this needs setpriv (package util-linux) to run as nobody";
  }
  struct FLAG_CASE {
    const char* WHAT;
    int FLAG;
  };
  for (const FLAG_CASE& C : {FLAG_CASE{"append-only (chattr +a)", FS_APPEND_FL},
                             FLAG_CASE{"immutable (chattr +i)", FS_IMMUTABLE_FL}}) {
#ifdef KLZ_GENERIC_POSIX
    // The build of other systems reads no such flag: an immutable file is refused as one that
    // may not be written, an append-only one only when it cannot be replaced.
    if (C.FLAG == FS_APPEND_FL) {
      std::printf("The generic build does not read the append-only flag: not checked.\n");
      continue;
    }
#endif
    // Neither the user who may write the file nor root may replace it.
    for (const bool AS_ROOT : {false, true}) {
      SCOPED_TRACE(std::string(C.WHAT) + (AS_ROOT ? ", run by root" : ", run by its owner"));
      scratch_dir D;
      ASSERT_EQ(chmod(D.path().c_str(), 0755), 0);
      PUT_FOLDER(D, "home", U.UID, U.GID);
      D.write("home/KDZ.DAT", EXAMPLE_DB);
      PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0644, U.UID, U.GID);
      const int WHY = SET_FLAG(D.file("home/KDZ.IND"), C.FLAG, true);
      if (WHY != 0) {
        GTEST_SKIP() << "the file system of " << D.path()
                     << " keeps no such flag: " << std::strerror(WHY);
      }
      const program_result R = AS_ROOT
                                   ? run_program(PROGRAM, {}, D.file("home"))
                                   : testing_support::run_unprivileged(PROGRAM, {}, D.file("home"));
      // The folder can be cleaned up only without the flag.
      ASSERT_EQ(SET_FLAG(D.file("home/KDZ.IND"), C.FLAG, false), 0);
      EXPECT_EQ(R.exit_status, EPERM);
      EXPECT_EQ(R.out, FAILURE("cannot open KDZ.IND", EPERM));
      EXPECT_EQ(R.err, "");
      EXPECT_EQ(D.read("home/KDZ.IND"), OLD_INDEX);
      EXPECT_EQ(D.list("home"), CLEAN_FOLDER);
    }
  }
}

// A folder that keeps every name made in it (append-only), or takes none (immutable): no index
// can be put in place there, nor its temporary removed, so the run is refused before it starts
// and leaves nothing, with or without an earlier index.
TEST(KdzindexHostile, AnAppendOnlyOrImmutableFolderIsRefusedBeforeTheRun) {
  const USER U;
  if (!U.AS_NOBODY) GTEST_SKIP() << "setting these flags needs root (CAP_LINUX_IMMUTABLE)";
  if (!testing_support::can_run_unprivileged()) {
    GTEST_SKIP() << "as root, this needs setpriv (package util-linux) to run as nobody";
  }
  struct FLAG_CASE {
    const char* WHAT;
    int FLAG;
    bool OLD_INDEX_THERE;
  };
  for (const FLAG_CASE& C : {FLAG_CASE{"append-only (chattr +a)", FS_APPEND_FL, true},
                             FLAG_CASE{"append-only, no index yet", FS_APPEND_FL, false},
                             FLAG_CASE{"immutable (chattr +i)", FS_IMMUTABLE_FL, true}}) {
#ifdef KLZ_GENERIC_POSIX
    // The build of other systems reads no such flag: an append-only folder is not refused.
    std::printf("The generic build does not read a folder's flags: not checked.\n");
    break;
#endif
    for (const bool AS_ROOT : {false, true}) {
      SCOPED_TRACE(std::string(C.WHAT) + (AS_ROOT ? ", run by root" : ", run by its owner"));
      scratch_dir D;
      ASSERT_EQ(chmod(D.path().c_str(), 0755), 0);
      PUT_FOLDER(D, "home", U.UID, U.GID);
      D.write("home/KDZ.DAT", EXAMPLE_DB);
      if (C.OLD_INDEX_THERE) PUT_FILE(D, "home/KDZ.IND", OLD_INDEX, 0644, U.UID, U.GID);
      const std::vector<std::string> BEFORE = D.list("home");
      const int WHY = SET_FLAG(D.file("home"), C.FLAG, true);
      if (WHY != 0) {
        GTEST_SKIP() << "the file system of " << D.path()
                     << " keeps no such flag: " << std::strerror(WHY);
      }
      const program_result R = AS_ROOT
                                   ? run_program(PROGRAM, {}, D.file("home"))
                                   : testing_support::run_unprivileged(PROGRAM, {}, D.file("home"));
      // Read while the flag holds: nothing was added that could not be removed.
      const std::vector<std::string> AFTER = D.list("home");
      ASSERT_EQ(SET_FLAG(D.file("home"), C.FLAG, false), 0);
      EXPECT_EQ(R.exit_status, EPERM);
      EXPECT_EQ(R.out, FAILURE("cannot open KDZ.IND", EPERM));
      EXPECT_EQ(R.err, "");
      EXPECT_EQ(AFTER, BEFORE);
      if (C.OLD_INDEX_THERE) {
        EXPECT_EQ(D.read("home/KDZ.IND"), OLD_INDEX);
      }
    }
  }
}

// The descriptors of process PID open on a file whose path begins with PREFIX.
bool HAS_FILE_OPEN_UNDER(pid_t PID, const std::string& PREFIX) {
  const std::string FDS = "/proc/" + std::to_string(PID) + "/fd";
  for (int FD = 3; FD < 64; ++FD) {
    char TARGET[4096];
    const ssize_t N = readlink((FDS + "/" + std::to_string(FD)).c_str(), TARGET, sizeof TARGET);
    if (N > 0 && std::string(TARGET, static_cast<std::size_t>(N)).rfind(PREFIX, 0) == 0) {
      return true;
    }
  }
  return false;
}

// KDZ.IND leads into a subfolder; while the run waits on a full pipe, long after its checks,
// the way to its target changes: the subfolder is moved away and a link to the folder of the
// run takes its name, so that the path of the target now leads to KDZ.DAT; or the target
// itself becomes a hard link of KDZ.DAT. The index lands where the checks looked, and never on
// the database.
TEST(KdzindexHostile, AFolderSwappedDuringTheRunChangesNothingOfWhereTheIndexLands) {
  const std::string DB = SHORT_NAMES_DB();
  const REFERENCE REF = REFERENCE_RUN(DB);
  // More than the pipe takes: the run waits in a write until the test reads.
  ASSERT_GT(REF.OUT.size(), 4096U);
  struct SWAP_CASE {
    const char* WHAT;
    std::function<void(const scratch_dir&)> SWAP;
    int STATUS;
    std::string OUT;
    std::function<void(const scratch_dir&)> CHECK;
  };
  const std::vector<SWAP_CASE> CASES = {
      {"the subfolder swapped for a link to the folder of the run",
       [](const scratch_dir& D) {
         ASSERT_EQ(rename(D.file("sub").c_str(), D.file("sub.old").c_str()), 0);
         ASSERT_EQ(symlink(".", D.file("sub").c_str()), 0);
       },
       0, REF.OUT,
       [&](const scratch_dir& D) {
         EXPECT_EQ(D.read("sub.old/KDZ.DAT"), REF.INDEX);
         EXPECT_EQ(D.list(), (std::vector<std::string>{"KDZ.DAT", "KDZ.IND", "sub", "sub.old"}));
         EXPECT_EQ(D.list("sub.old"), std::vector<std::string>{"KDZ.DAT"});
       }},
      {"the target swapped for a hard link of KDZ.DAT",
       [](const scratch_dir& D) {
         ASSERT_EQ(std::remove(D.file("sub/KDZ.DAT").c_str()), 0);
         ASSERT_EQ(link(D.file("KDZ.DAT").c_str(), D.file("sub/KDZ.DAT").c_str()), 0);
       },
       SAME_FILE,
       REF.OUT + "KDZINDEX: cannot replace KDZ.IND: the same file as KDZ.DAT (error 103)\n",
       [&](const scratch_dir& D) {
         EXPECT_EQ(STAT(D.file("sub/KDZ.DAT")).st_ino, STAT(D.file("KDZ.DAT")).st_ino);
         EXPECT_EQ(D.list(), (std::vector<std::string>{"KDZ.DAT", "KDZ.IND", "sub"}));
         EXPECT_EQ(D.list("sub"), std::vector<std::string>{"KDZ.DAT"});
       }},
  };
  for (const SWAP_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    scratch_dir D;
    scratch_dir LOGS;
    D.write("KDZ.DAT", DB);
    ASSERT_EQ(mkdir(D.file("sub").c_str(), 0755), 0);
    D.write("sub/KDZ.DAT", OLD_INDEX);
    ASSERT_EQ(symlink("sub/KDZ.DAT", D.file("KDZ.IND").c_str()), 0);
    const testing_support::piped_program P =
        testing_support::start_into_pipe(PROGRAM, {}, D.path(), LOGS.file("err"), false);
    // The temporary is made once every check is done.
    EXPECT_TRUE(testing_support::wait_until(
        std::chrono::seconds(20), [&] { return HAS_FILE_OPEN_UNDER(P.pid, D.file("sub/")); }));
    C.SWAP(D);
    std::string OUT;
    char BUFFER[4096];
    for (ssize_t N = 0; (N = read(P.read_end, BUFFER, sizeof BUFFER)) > 0;) {
      OUT.append(BUFFER, static_cast<std::size_t>(N));
    }
    EXPECT_EQ(testing_support::wait_for(P), C.STATUS);
    EXPECT_EQ(OUT, C.OUT);
    EXPECT_EQ(LOGS.read("err"), "");
    EXPECT_EQ(D.read("KDZ.DAT"), DB);
    C.CHECK(D);
  }
}

// The merged view of an overlay shows a file of its lower layer with a device number of its own
// and the file's own number: KDZ.IND that leads to the lower layer's KDZ.DAT from the merged
// view is the database all the same.
TEST(KdzindexHostile, AnIndexThatIsTheDatabaseThroughAnOverlayIsRefused) {
  scratch_dir D;
  testing_support::tmpfs_mount DISK(D.file("disk"), "size=1m");
  if (!DISK.mounted()) GTEST_SKIP() << "no tmpfs for the overlay's layers: " << DISK.why();
  for (const char* FOLDER : {"disk/lower", "disk/upper", "disk/work", "disk/merged"}) {
    ASSERT_EQ(mkdir(D.file(FOLDER).c_str(), 0755), 0);
  }
  D.write("disk/lower/KDZ.DAT", EXAMPLE_DB);
  ASSERT_EQ(symlink("../lower/KDZ.DAT", D.file("disk/lower/KDZ.IND").c_str()), 0);
  const std::string OPTIONS = "lowerdir=" + D.file("disk/lower") +
                              ",upperdir=" + D.file("disk/upper") +
                              ",workdir=" + D.file("disk/work");
  if (mount("overlay", D.file("disk/merged").c_str(), "overlay", 0, OPTIONS.c_str()) != 0) {
    GTEST_SKIP() << "an overlay cannot be mounted here: " << std::strerror(errno);
  }
  struct stat MERGED {};
  struct stat LOWER {};
  ASSERT_EQ(stat(D.file("disk/merged/KDZ.DAT").c_str(), &MERGED), 0);
  ASSERT_EQ(stat(D.file("disk/lower/KDZ.DAT").c_str(), &LOWER), 0);
  const program_result R = run_program(PROGRAM, {}, D.file("disk/merged"));
  umount2(D.file("disk/merged").c_str(), MNT_DETACH);
  if (MERGED.st_dev == LOWER.st_dev || MERGED.st_ino != LOWER.st_ino) {
    GTEST_SKIP() << "this overlay shows the lower file under its own device and number";
  }
  EXPECT_EQ(R.exit_status, SAME_FILE);
  EXPECT_EQ(R.out, SAME_FILE_LINE);
  EXPECT_EQ(R.err, "");
  EXPECT_EQ(D.read("disk/lower/KDZ.DAT"), EXAMPLE_DB);
  EXPECT_EQ(D.list("disk/lower"), CLEAN_FOLDER);
}

}  // namespace

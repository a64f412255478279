// The converters on the media that chart archives live on: an exFAT image, a FAT16 image and a
// DOS floppy (FAT12), made with their mkfs and mounted through FUSE (exfat-fuse, fusefat).
// None of these file systems has unnamed temporaries, hard links or a rename that refuses to
// replace, so every output is written under a hidden name and renamed once its own name is seen
// free. Each test is skipped with a message where /dev/fuse or a tool is missing or the image
// cannot be mounted; the image is unmounted at the end of the test, also when it fails.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/killed_run.h"
#include "testing/output_name.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::find_tool;
using testing_support::output_name;
using testing_support::run_program;
using testing_support::scratch_dir;
using clock_type = std::chrono::steady_clock;

// The FAT16 image has clusters of 2 KB, as mkfs.fat makes them for 16 MB; the floppy of
// 1,440 KB has clusters of 512 bytes, for which fusefat reports no size at all.
enum class medium { exfat, fat16, floppy };

const std::string banner = "\nConverts KLW-files to KLZ-files.\n";
const std::string exists_line =
    "  \n  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n";

// Writes `bytes` to the new file `name` in the folder `dir_fd`; false when the file system
// refused.
bool put(int dir_fd, const std::string& name, const std::string& bytes) {
  const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

bool put(const std::string& path, const std::string& bytes) {
  return put(AT_FDCWD, path, bytes);
}

// The whole content of the file `name` in the folder `dir_fd`, or nothing when it cannot be
// read (the tests never abort with an image mounted).
std::optional<std::string> take(int dir_fd, const std::string& name) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> take(const std::string& path) {
  return take(AT_FDCWD, path);
}

// An image of the medium, mounted through FUSE on the folder `dir` for the life of the object.
class fuse_image {
 public:
  fuse_image(medium kind, const std::string& image, const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    why_ = make_and_mount(kind, image);
    mounted_ = why_.empty();
  }
  ~fuse_image() {
    if (!mounted_) return;
    for (const char* unmounter : {"fusermount3", "fusermount"}) {
      if (is_mount_point() && !find_tool(unmounter).empty()) {
        run_program(find_tool(unmounter), {"-u", dir_}, "/");
      }
    }
    if (is_mount_point()) umount2(dir_.c_str(), 0);
    // Still busy: detached now, unmounted once the last file on it is closed.
    if (is_mount_point() && !find_tool("fusermount3").empty()) {
      run_program(find_tool("fusermount3"), {"-uz", dir_}, "/");
    }
    if (is_mount_point()) umount2(dir_.c_str(), MNT_DETACH);
  }
  fuse_image(const fuse_image&) = delete;
  fuse_image& operator=(const fuse_image&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  // Makes the file system on a new image file and mounts it; why not, or "" when mounted.
  std::string make_and_mount(medium kind, const std::string& image) const {
    if (access("/dev/fuse", F_OK) != 0) return "no /dev/fuse here";
    const bool exfat = kind == medium::exfat;
    const std::string mkfs = find_tool(exfat ? "mkfs.exfat" : "mkfs.fat");
    const std::string mounter = find_tool(exfat ? "mount.exfat-fuse" : "fusefat");
    if (mkfs.empty() || mounter.empty()) {
      return exfat ? "mkfs.exfat or mount.exfat-fuse is missing (packages exfatprogs, exfat-fuse)"
                   : "mkfs.fat or fusefat is missing (packages dosfstools, fusefat)";
    }
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized =
        fd >= 0 && ftruncate(fd, kind == medium::floppy ? 1440 << 10 : 16 << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized) return "cannot make the image file";
    const auto made = run_program(
        mkfs,
        exfat ? std::vector<std::string>{image}
              : std::vector<std::string>{"-F", kind == medium::floppy ? "12" : "16", image},
        "/");
    if (made.exit_status != 0) return mkfs + " failed: " + made.out + made.err;
    // fusefat writes only where asked to with rw+, and runs single-threaded with -s: with
    // several threads it may take the removal of a temporary just closed before the release
    // of that file, keep the file as ".fuse_hidden..." until then, and damage the folder as it
    // renames the file to that long name.
    const auto r = run_program(mounter,
                               exfat ? std::vector<std::string>{image, dir_}
                                     : std::vector<std::string>{"-s", "-o", "rw+", image, dir_},
                               "/");
    if (is_mount_point()) return "";
    // exfat-fuse run by root insists on a block device, which a loop device gives. It is let
    // go at once, and goes when the mount ends.
    if (exfat && geteuid() == 0 && !find_tool("losetup").empty()) {
      const auto loop = run_program(find_tool("losetup"), {"-f", "--show", image}, "/");
      const std::string device = loop.out.substr(0, loop.out.find('\n'));
      if (loop.exit_status == 0 && !device.empty()) {
        run_program(mounter, {device, dir_}, "/");
        run_program(find_tool("losetup"), {"-d", device}, "/");
        if (is_mount_point()) return "";
      }
    }
    return "cannot mount the image: " + r.out + r.err;
  }

  // True when another file system is mounted on the folder, also one whose server has gone.
  bool is_mount_point() const {
    struct stat here {};
    struct stat parent {};
    if (stat(dir_.c_str(), &here) != 0) return errno == ENOTCONN || errno == ECONNABORTED;
    return stat((dir_ + "/..").c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
  }

  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

// The charts of examples/, by name.
std::map<std::string, std::string> examples(const char* type) {
  std::map<std::string, std::string> charts;
  DIR* d = opendir(EXAMPLES_DIR);
  if (d == nullptr) return charts;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, type) == 0) {
      charts[name] = testing_support::read_file(std::string(EXAMPLES_DIR) + "/" + name);
    }
  }
  closedir(d);
  return charts;
}

// A test on a freshly mounted image: `folder()` is an empty folder on it. fusefat damages a
// folder when it renames a file to or from a name of more than 13 characters (as mv does), so
// the charts on FAT have names of one letter: the hidden temporary ".A.KLZ.XXXXXX" has 13.
class Media : public ::testing::TestWithParam<medium> {
 protected:
  void SetUp() override {
    image_ = std::make_unique<fuse_image>(GetParam(), dir_.file("image.img"), root());
    if (!image_->mounted()) GTEST_SKIP() << image_->why();
    ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
  }
  void TearDown() override { image_.reset(); }

  std::string root() const { return dir_.file("image"); }
  std::string folder() const { return root() + "/charts"; }
  std::string in_folder(const std::string& name) const { return folder() + "/" + name; }
  std::vector<std::string> listed() const { return dir_.list("image/charts"); }
  bool fat() const { return GetParam() != medium::exfat; }

  // Puts each file of `batch` into the folder.
  void put_all(const std::map<std::string, std::string>& batch) const {
    for (const auto& [name, bytes] : batch) ASSERT_TRUE(put(in_folder(name), bytes)) << name;
  }

  scratch_dir dir_;
  std::unique_ptr<fuse_image> image_;
};

std::string medium_name(const ::testing::TestParamInfo<medium>& info) {
  switch (info.param) {
    case medium::exfat:
      return "exFAT";
    case medium::fat16:
      return "FAT16";
    case medium::floppy:
      return "FAT12Floppy";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Fuse, Media,
                         ::testing::Values(medium::exfat, medium::fat16, medium::floppy),
                         medium_name);

// The charts of `charts` under one-letter names, from `first` on in their order.
std::map<std::string, std::string> one_letter_names(
    const std::map<std::string, std::string>& charts, char first) {
  std::map<std::string, std::string> renamed;
  for (const auto& [name, bytes] : charts) {
    renamed[std::string(1, first++) + name.substr(name.size() - 4)] = bytes;
  }
  return renamed;
}

TEST_P(Media, ExamplesConvertAsOnAnyOtherFolder) {
  scratch_dir reference;
  for (const char* type : {".KLW", ".KLV"}) {
    auto charts = examples(type);
    if (fat()) charts = one_letter_names(charts, type[3] == 'W' ? 'A' : 'N');
    for (const auto& [name, bytes] : charts) reference.write(name, bytes);
    put_all(charts);
  }
  for (const char* program : {KLW2KLZ_PATH, KLV2KLZ_PATH}) {
    const auto expected = run_program(program, {"*"}, reference.path());
    const auto r = run_program(program, {"*"}, folder());
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(r.exit_status, expected.exit_status);
  }
  // Every output byte for byte, and nothing else: no temporary is left.
  ASSERT_EQ(listed(), reference.list());
  for (const std::string& name : reference.list()) {
    EXPECT_EQ(take(in_folder(name)), reference.read(name)) << name;
  }
}

TEST_P(Media, ExistingOutputIsRefusedAndKeptAsItWas) {
  const auto charts = examples(".KLW");
  put_all({{"N.KLW", charts.at("NUMBERS.KLW")},
           {"S.KLW", charts.at("SALES.KLW")},
           {"T.KLW", charts.at("TEXTPIE.KLW")}});
  // On FAT and exFAT a name in other letter cases is the same name.
  const std::map<std::string, std::string> older = {{"S.KLZ", "an older S.KLZ\r\n"},
                                                    {"n.klz", "an older n.klz\r\n"}};
  put_all(older);
  scratch_dir reference;
  reference.write("T.KLW", charts.at("TEXTPIE.KLW"));
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"T"}, reference.path()).exit_status, 0);

  const auto r = run_program(KLW2KLZ_PATH, {"*"}, folder());
  EXPECT_EQ(r.out, banner + "N.KLW" + exists_line + "S.KLW" + exists_line +
                       "T.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"N.KLW", "S.KLW", "S.KLZ", "T.KLW", "T.KLZ", "n.klz"}));
  for (const auto& [name, bytes] : older) EXPECT_EQ(take(in_folder(name)), bytes) << name;
  EXPECT_EQ(take(in_folder("T.KLZ")), reference.read("T.KLZ"));
}

// With -k each KLZ file gets its input's modification time as the medium keeps it: exfat-fuse
// keeps whole seconds. fusefat 0.1a gives a file the time of its rename, so that there the KLZ
// files have the time of the run; the run is the same all the same, without an error.
TEST_P(Media, KeepDateKeepsWhatTheMediumCan) {
  const auto charts = examples(".KLW");
  put_all({{"N.KLW", charts.at("NUMBERS.KLW")}, {"S.KLW", charts.at("SALES.KLW")}});
  const timespec then = {1400000001, 987654321};  // an odd second, and a fraction
  const timespec times[2] = {then, then};
  ASSERT_EQ(utimensat(AT_FDCWD, in_folder("N.KLW").c_str(), times, 0), 0);
  struct stat input {};
  ASSERT_EQ(stat(in_folder("N.KLW").c_str(), &input), 0);
  // What the medium kept of the time: at most two seconds less, never more.
  EXPECT_LE(input.st_mtim.tv_sec, then.tv_sec);
  EXPECT_GE(input.st_mtim.tv_sec, then.tv_sec - 2);
  scratch_dir reference;
  reference.write("N.KLW", charts.at("NUMBERS.KLW"));
  reference.write("S.KLW", charts.at("SALES.KLW"));
  const auto expected = run_program(KLW2KLZ_PATH, {"*"}, reference.path());
  const auto r = run_program(KLW2KLZ_PATH, {"-k", "*"}, folder());
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"N.KLW", "N.KLZ", "S.KLW", "S.KLZ"}));
  EXPECT_EQ(take(in_folder("N.KLZ")), reference.read("N.KLZ"));
  struct stat output {};
  ASSERT_EQ(stat(in_folder("N.KLZ").c_str(), &output), 0);
  if (GetParam() == medium::exfat) {
    EXPECT_EQ(output.st_mtim.tv_sec, input.st_mtim.tv_sec);
    EXPECT_EQ(output.st_mtim.tv_nsec, input.st_mtim.tv_nsec);
  } else {
    // The input's time where fusefat keeps it through the rename, else the run's.
    EXPECT_TRUE(output.st_mtim.tv_sec == input.st_mtim.tv_sec ||
                output.st_mtim.tv_sec > then.tv_sec);
  }
}

// A chart whose DATA section has `rows` rows of two numbers.
std::string chart_of_rows(int rows) {
  std::string text = "\\LAYOUT\r\n2,0,0,5,0,0,1\r\n\\DATA\r\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + "," + std::to_string(i * 3) + "\r\n";
  return text + "\\EOF\r\n";
}

// Fills the file system of `path` with the file `path`, then gives `bytes` of it back.
bool fill_but(const std::string& path, off_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(65536, 'F');
  off_t size = 0;
  for (std::size_t piece = block.size(); piece >= 512; piece /= 8) {
    ssize_t n = 0;
    while ((n = write(fd, block.data(), piece)) > 0) size += n;
  }
  const bool given_back = size > bytes && ftruncate(fd, size - bytes) == 0;
  return close(fd) == 0 && given_back;
}

TEST_P(Media, NamesAreTheStoredOnesWhateverCaseTheyAreTypedIn) {
  put_all({{"S.KLW", examples(".KLW").at("SALES.KLW")}});
  // A name matches there whatever its case: shown, and the output named, as stored.
  const auto typed = run_program(KLW2KLZ_PATH, {"s"}, folder());
  EXPECT_EQ(typed.out, banner + "S.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(typed.exit_status, 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"S.KLW", "S.KLZ"}));
  // Found by a pattern and by names in other cases, it is one file, converted once.
  ASSERT_EQ(unlink(in_folder("S.KLZ").c_str()), 0);
  const auto twice = run_program(KLW2KLZ_PATH, {"*", "s", "S.klw"}, folder());
  EXPECT_EQ(twice.out, banner + "S.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(twice.exit_status, 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"S.KLW", "S.KLZ"}));
  // So it is in the search of a tree, which reads the folder's names as stored.
  ASSERT_EQ(unlink(in_folder("S.KLZ").c_str()), 0);
  const auto tree = run_program(KLW2KLZ_PATH, {"s", "-r"}, folder());
  EXPECT_EQ(tree.out, banner + "S.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(tree.err, "");
  EXPECT_EQ(tree.exit_status, 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"S.KLW", "S.KLZ"}));
  // exFAT folds the letters beyond ASCII too (fusefat's long names are not tried: it damages
  // the folder when it renames to them).
  if (GetParam() != medium::exfat) return;
  const std::string stored = "UMS\xc3\x84TZE";  // UMSÄTZE
  ASSERT_EQ(unlink(in_folder("S.KLZ").c_str()), 0);
  ASSERT_EQ(rename(in_folder("S.KLW").c_str(), in_folder(stored + ".KLW").c_str()), 0);
  const auto beyond = run_program(KLW2KLZ_PATH, {"ums\xc3\xa4tze"}, folder());  // umsätze
  EXPECT_EQ(beyond.out, banner + stored + ".KLW  converted to KLZ-format.\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{stored + ".KLW", stored + ".KLZ"}));
  ASSERT_EQ(unlink(in_folder(stored + ".KLZ").c_str()), 0);
  const auto once =
      run_program(KLW2KLZ_PATH, {"*", "ums\xc3\xa4tze", "UMS\xc3\xa4TZE.klw"}, folder());
  EXPECT_EQ(once.out, beyond.out);
  EXPECT_EQ(once.exit_status, 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{stored + ".KLW", stored + ".KLZ"}));
}

TEST_P(Media, FilesThatDoNotFitLeaveNothingAndAreReported) {
  // Outputs of one to five clusters of 2 KB.
  std::map<std::string, std::string> batch;
  for (int i = 0; i < 24; ++i) {
    batch[std::string(1, static_cast<char>('A' + i)) + ".KLW"] = chart_of_rows(100 + i * 97 % 390);
  }
  scratch_dir reference;
  for (const auto& [name, bytes] : batch) reference.write(name, bytes);
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"*"}, reference.path()).exit_status, 0);
  put_all(batch);
  // Room for about a third of the outputs.
  off_t outputs = 0;
  for (const auto& [name, bytes] : batch) outputs += static_cast<off_t>(bytes.size());
  ASSERT_TRUE(fill_but(root() + "/fill", outputs / 3));

  const auto r = run_program(KLW2KLZ_PATH, {"*"}, folder());
  // How a file that does not fit is refused. exFAT tells its free space, and a write that
  // finds it full fails with ENOSPC. fusefat tells the free space of the FAT16 image, but not
  // to the cluster, and refuses a write that finds the disk full with EPERM, a failed write
  // like any other; of the floppy it reports no size at all, so that only the writes tell.
  const std::string full = "  \n  ERROR!  The disk is full. (FILE)\n";
  const std::string failed = "  \n  ERROR!  Cannot write the KLZ-file. Not converted. (FILE)\n";
  std::vector<std::string> refused;
  if (GetParam() != medium::floppy) refused.push_back(full);
  if (GetParam() != medium::exfat) refused.push_back(failed);
  // The dialogue, file by file: "converted" where the output is there, complete; one of the
  // lines above where nothing is left of it.
  std::size_t at = banner.size();
  ASSERT_EQ(r.out.compare(0, at, banner), 0) << r.out;
  std::vector<std::string> names;
  int converted = 0;
  for (const auto& file : batch) {
    const std::string& name = file.first;
    names.push_back(name);
    const std::string output = output_name(name);
    std::vector<std::string> lines = refused;
    if (const auto written = take(in_folder(output))) {
      EXPECT_EQ(written, reference.read(output)) << output;
      names.push_back(output);
      lines = {"  converted to KLZ-format.\n"};
      ++converted;
    }
    const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return r.out.compare(at, name.size() + line.size(), name + line) == 0;
    });
    ASSERT_NE(said, lines.end()) << name << " in:\n" << r.out;
    at += name.size() + said->size();
  }
  const std::string summary = "\n" + std::to_string(converted) + " files converted.\n";
  EXPECT_EQ(r.out.substr(at), converted >= 2 ? summary : "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, static_cast<int>(batch.size()));
  EXPECT_EQ(listed(), names);
}

TEST_P(Media, RunEndedBySignalsLeavesWholeFilesAndTheRestIsConvertedLater) {
  std::vector<std::string> kinds;
  for (const auto& [name, bytes] : examples(".KLW")) kinds.push_back(bytes);
  kinds.push_back("\\LAYOUT\r\n1,0,2\r\n\\EOF\r\n");  // refused by the translation
  kinds.push_back(std::string(60, '\x01'));           // not text
  std::map<std::string, std::string> batch;
  const std::string letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    batch[letters.substr(i, 1) + ".KLW"] = kinds[i % kinds.size()];
  }
  // The outputs of a run on the scratch folder, by name.
  scratch_dir reference;
  for (const auto& [name, bytes] : batch) reference.write(name, bytes);
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"*"}, reference.path()).exit_status, 1);
  std::map<std::string, std::string> converted;
  for (const auto& [name, bytes] : batch) {
    if (reference.exists(output_name(name))) {
      converted[output_name(name)] = reference.read(output_name(name));
    }
  }
  put_all(batch);
  const auto begin = clock_type::now();
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"*"}, folder()).exit_status, 1);
  const auto run_time = clock_type::now() - begin;
  for (const auto& [name, bytes] : converted) ASSERT_EQ(unlink(in_folder(name).c_str()), 0);

  // A signal that can be caught removes the temporary; SIGKILL may leave the one being
  // written: ".<output name>.XXXXXX", holding the start of that output (or of one that its
  // translation went on to refuse).
  const unsigned seed = std::random_device{}();
  std::mt19937 engine(seed);
  std::uniform_int_distribution<long long> moment(0, run_time.count());
  for (int round = 0; round < 12; ++round) {
    const int signal_number = round % 2 == 0 ? SIGKILL : SIGTERM;
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    testing_support::run_and_signal(KLW2KLZ_PATH, {"*"}, folder(), signal_number,
                                    clock_type::duration(moment(engine)));
    std::set<std::string> done;
    int temporaries = 0;
    for (const std::string& name : listed()) {
      if (batch.count(name) != 0) continue;
      const auto bytes = take(in_folder(name));
      ASSERT_TRUE(bytes.has_value()) << name;
      const std::string output = testing_support::hidden_temporary_of(name, batch);
      if (!output.empty()) {
        EXPECT_EQ(signal_number, SIGKILL) << "left behind: " << name;
        ++temporaries;
        EXPECT_TRUE(testing_support::may_be_left_in_temporary(output, *bytes, converted)) << name;
        ASSERT_EQ(unlink(in_folder(name).c_str()), 0);  // as a user may, the manual says
        continue;
      }
      const auto expected = converted.find(name);
      ASSERT_NE(expected, converted.end()) << "left behind: " << name;
      EXPECT_EQ(bytes, expected->second) << name;
      done.insert(name);
    }
    EXPECT_LE(temporaries, 1);
    // The second run converts the rest and refuses what the first one finished, as a run on
    // the scratch folder with the same files does.
    scratch_dir same_files;
    for (const auto& [name, bytes] : batch) same_files.write(name, bytes);
    for (const std::string& name : done) same_files.write(name, converted.at(name));
    const auto expected = run_program(KLW2KLZ_PATH, {"*"}, same_files.path());
    const auto second = run_program(KLW2KLZ_PATH, {"*"}, folder());
    EXPECT_EQ(second.out, expected.out);
    EXPECT_EQ(second.exit_status, expected.exit_status);
    ASSERT_EQ(listed(), same_files.list());
    for (const auto& [name, bytes] : converted) ASSERT_EQ(unlink(in_folder(name).c_str()), 0);
  }
}

TEST_P(Media, PathOfTheLongestLengthWorks) {
  const std::string chart = examples(".KLW").at("SALES.KLW");
  scratch_dir reference;
  reference.write("S.KLW", chart);
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"S"}, reference.path()).exit_status, 0);
  // A pattern of 4,095 bytes, the longest path the system takes, through nested folders to a
  // short name: its temporary's path, 8 bytes longer, could not be named as a whole. fusefat
  // ends (its mount then answers ENOTCONN) when asked to rename to a path of 4,096 bytes or
  // more within the image, so on FAT16 the pattern starts outside the image and the mount
  // folder takes 6 of its bytes; on exFAT it starts at the image's root.
  const std::string start = fat() ? dir_.path() : root();
  std::string pattern = fat() ? "image/" : "";
  int dir_fd = open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  const std::size_t name_size = std::string("S.KLW").size();
  while (pattern.size() + name_size < 4095) {
    // Folders of up to 200 bytes, none of them left shorter than one byte.
    std::size_t size = std::min<std::size_t>(200, 4095 - name_size - pattern.size() - 1);
    if (4095 - name_size - pattern.size() - (size + 1) == 1) --size;
    const std::string part(size, 'D');
    const bool made = mkdirat(dir_fd, part.c_str(), 0755) == 0;
    const int inner = openat(dir_fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(dir_fd);
    dir_fd = inner;
    ASSERT_TRUE(made && dir_fd >= 0) << pattern.size();
    pattern += part + "/";
  }
  pattern += "S.KLW";
  ASSERT_EQ(pattern.size(), 4095U);
  ASSERT_TRUE(put(dir_fd, "S.KLW", chart));

  const auto r = run_program(KLW2KLZ_PATH, {pattern}, start);
  EXPECT_EQ(r.out, banner + pattern + "  converted to KLZ-format.\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(take(dir_fd, "S.KLZ"), reference.read("S.KLZ"));
  std::vector<std::string> names;
  if (DIR* d = fdopendir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "S.KLW", "S.KLZ"}));
  close(dir_fd);
}

}  // namespace

/*
 * Starts child processes with posix_spawn and turns the way they end into an exit status and
 * captured text. Captured output goes to temporary files instead of pipes, so a child can write a
 * lot while the parent simply blocks in waitpid; the files are read and removed after the child is
 * reaped. Functions that return a process id or a piped_program leave the reaping to their caller.
 * Output into a descriptor or pipe takes a second route, which also resets the signals and can
 * choose the process group.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/child_process.h"

namespace testing_support {
namespace {

// A file that cannot be opened gives an empty string, not an abort.
std::string slurp_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  unlink(path.c_str());
  return all.str();
}

// The name of a new empty file for what the child writes; wait_and_collect removes it.
std::string temp_name() {
  // A writable array, because mkstemp replaces the X's in place. The file it creates reserves the
  // name; the child later opens it by that name.
  char name[] = "/tmp/run_program_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) die("mkstemp");
  close(fd);
  return name;
}

// Starts `program` in `dir` with its standard descriptors 0, 1 and 2 opened on `paths`; an
// empty path leaves that descriptor closed.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, const std::string (&paths)[3]) {
  std::vector<char*> argv = argv_of(program, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out the actions in the order they are added here.
  for (int fd = 0; fd < 3; ++fd) {
    if (paths[fd].empty()) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else if (fd == 0) {
      posix_spawn_file_actions_addopen(&actions, fd, paths[fd].c_str(), O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, paths[fd].c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }
  // Added after the opens, so relative names in `paths` are resolved in the test's working
  // directory, not in `dir`. A relative `program` is looked up after the change, in `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // Without attributes the child inherits the test's signal mask and its ignored signals.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    die(program.c_str());
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

program_result wait_and_collect(pid_t pid, const std::string& out_path,
                                const std::string& err_path) {
  int status = 0;
  // The child must have ended before the files are read, or their content could be incomplete.
  if (waitpid(pid, &status, 0) < 0) die("waitpid");
  program_result result;
  result.exit_status = exit_status_of(status);
  if (!out_path.empty()) result.out = slurp_and_remove(out_path);
  result.err = slurp_and_remove(err_path);
  return result;
}

}  // namespace

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, const std::string& input, const std::string& output,
                    const std::string& error) {
  return spawn(program, args, dir, {input, output, error});
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const std::string& input,
                           const std::string& output_file) {
  const std::string out_path = output_file.empty() ? temp_name() : output_file;
  const std::string err_path = temp_name();
  const pid_t pid =
      start_program(program, args, dir, input.empty() ? "/dev/null" : input, out_path, err_path);
  // An empty path tells wait_and_collect to leave standard output alone, so the caller's own
  // `output_file` is neither read nor removed.
  return wait_and_collect(pid, output_file.empty() ? out_path : "", err_path);
}

pid_t start_with_output(const std::string& program, const std::vector<std::string>& args,
                        const std::string& dir, int out, const std::string& error, pid_t group) {
  std::vector<char*> argv = argv_of(program, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 1 survives the exec
  // even when `out` itself is closed by it.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The attributes set above count only when their flags are passed too; the process group is
  // added just when one is asked for.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (group >= 0) {
    posix_spawnattr_setpgroup(&attributes, group);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    die(program.c_str());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

piped_program start_into_pipe(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::string& error,
                              bool reader_closed) {
  int ends[2];
  // Close-on-exec keeps the child from inheriting the pipe's ends beyond its descriptor 1. If it
  // held the read end itself, its writes would not fail with `reader_closed`.
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe2");
#ifdef F_SETPIPE_SZ
  if (fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) die("F_SETPIPE_SZ");
#endif
  piped_program child;
  child.read_end = ends[0];
  if (reader_closed) {
    close(ends[0]);
    child.read_end = -1;
  }
  child.pid = start_with_output(program, args, dir, ends[1], error);
  // The parent gives up its write end, since a reader sees end of file only once every copy of it
  // is closed.
  close(ends[1]);
  return child;
}

int wait_for(const piped_program& child) {
  int status = 0;
  // The read end stays open during the wait, so the child does not lose its reader. A child that
  // writes more than the pipe holds blocks until the caller reads, so drain such output before
  // calling this.
  const pid_t ended = waitpid(child.pid, &status, 0);
  if (child.read_end >= 0) close(child.read_end);
  if (ended < 0) die("waitpid");
  return exit_status_of(status);
}

program_result run_program_with_closed(const std::string& program,
                                       const std::vector<std::string>& args, const std::string& dir,
                                       int closed) {
  // For example, `closed` = 6 (binary 110) closes output and error and leaves input on /dev/null.
  const auto is_closed = [closed](int fd) { return (closed & (1 << fd)) != 0; };
  // Both files are made even for closed descriptors; they then stay empty, and so do their result
  // fields.
  const std::string out_path = temp_name();
  const std::string err_path = temp_name();
  const std::string paths[3] = {is_closed(0) ? "" : "/dev/null", is_closed(1) ? "" : out_path,
                                is_closed(2) ? "" : err_path};
  return wait_and_collect(spawn(program, args, dir, paths), out_path, err_path);
}

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs =
      std::string(path != nullptr ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
  std::size_t from = 0;
  // An empty entry, such as the first when PATH is unset, has `to` equal to `from` and is skipped.
  // After the last entry `from` becomes size + 1, which ends the loop.
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

bool can_run_unprivileged() {
  return geteuid() != 0 || !find_tool("setpriv").empty();
}

program_result run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                                const std::string& dir) {
  // As root this needs can_run_unprivileged() to be true; otherwise find_tool gives an empty path
  // and nothing can be started. The "--" stops setpriv from taking the program's arguments as its
  // own options.
  if (geteuid() != 0) return run_program(program, args, dir);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                  program};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(find_tool("setpriv"), all, dir);
}

}  // namespace testing_support

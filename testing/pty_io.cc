/*
 * Works a pseudo-terminal through raw descriptors. A runner gets its pair from open_terminal,
 * types with write_all, collects output by repeated read_some calls and finishes with
 * drain_and_close, while exec_on_terminal runs in the forked child. Setup failures go to die;
 * later read and write failures just end the transfer.
 */
#include "testing/pty_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "testing/child_process.h"

namespace testing_support::pty_io {

int ms_until(clock_type::time_point when) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - clock_type::now()).count();
  // The cap keeps the cast within int; a remainder under one millisecond truncates to 0, so a poll
  // given it returns at once.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

terminal_pair open_terminal() {
  terminal_pair t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0) die("posix_openpt");
  if (fcntl(t.master, F_SETFD, FD_CLOEXEC) != 0) die("fcntl");
  if (grantpt(t.master) != 0 || unlockpt(t.master) != 0) die("grantpt/unlockpt");
  const char* name = ptsname(t.master);
  if (name == nullptr) die("ptsname");
  t.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.slave < 0) die(name);
  return t;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  // A write may be partial: if 4 of 10 bytes are taken, the next starts at offset 4 with 6 left.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool read_some(int master, int timeout_ms, std::string& out) {
  pollfd p{master, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  // A timeout or interruption gives true with nothing appended, so true does not mean that bytes
  // arrived.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char chunk[4096];
  const ssize_t n = read(master, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  out.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void drain_and_close(terminal_pair& terminal, std::string& out) {
  // With the last slave descriptor closed the master gives what is left, then reports the end.
  close(terminal.slave);
  terminal.slave = -1;
  const auto deadline = clock_type::now() + std::chrono::seconds(2);
  while (clock_type::now() < deadline && read_some(terminal.master, ms_until(deadline), out)) {
  }
  close(terminal.master);
  terminal.master = -1;
}

void exec_on_terminal(int slave, const char* dir, char* const* argv) {
  for (int fd = 0; fd <= 2; ++fd) {
    // The copies lack close-on-exec, so they survive execv.
    if (dup2(slave, fd) < 0) _exit(125);
  }
  if (chdir(dir) != 0) _exit(126);
  // Ignored signals and the blocked mask outlast exec; without this reset the program would
  // inherit the SIGINT and SIGTSTP that run_shell ignores.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int s = 1; s < NSIG; ++s) sigaction(s, &fallback, nullptr);  // SIGKILL etc. refuse
  execv(argv[0], argv);
  _exit(127);
}

}  // namespace testing_support::pty_io

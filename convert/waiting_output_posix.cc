#include "convert/waiting_output_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "convert/console_posix.h"
#include "system/signals_posix.h"
#include "system/sizes.h"

namespace convert {
namespace {

// The files registered, in the order of their naming: the folder and the name of each (in
// `names`), and how much console text had been appended when it was named. Its line has gone
// out once the console has written out a line end after that. The signal cleanup reads them;
// the program changes them with the signals held.
struct entry {
  int dir_fd;
  std::size_t name_at;
  std::size_t console_at;
  bool removed;  // by the program itself, after its naming failed
};
// Each file has a line of more than 25 bytes in the console's 32 KB, so that far fewer than
// this many wait at a time.
constexpr std::size_t capacity = 2048;
entry entries[capacity];
char names[65536];
volatile std::size_t count = 0;
std::size_t names_used = 0;
std::size_t first_number = 0;  // the number of entries[0]
std::size_t reserved = 0;      // places taken by reserve() and not yet used or let go

// Folders that the platform has done with, kept open while files that wait in them need them;
// -1 for a free place.
int retired[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool waiting(const entry& e) {
  return !e.removed && !posix_console::lines_lost() && e.console_at >= posix_console::lines_out();
}

bool folder_in_use(int dir_fd) {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].dir_fd == dir_fd && waiting(entries[i])) return true;
  }
  return false;
}

void close_retired_folders() {
  for (int& fd : retired) {
    if (fd >= 0 && !folder_in_use(fd)) {
      close(fd);
      fd = -1;
    }
  }
}

// Drops the `done` first entries. With the signals held.
void drop_first(std::size_t done) {
  if (done == 0) return;
  const std::size_t total = count;
  const std::size_t from = done < total ? entries[done].name_at : names_used;
  count = 0;  // no entry for a handler while they move
  for (std::size_t i = done; i < total; ++i) {
    entries[i - done] = entries[i];
    entries[i - done].name_at -= from;
  }
  std::memmove(names, names + from, names_used - from);
  names_used -= from;
  first_number += done;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  count = total - done;
  close_retired_folders();
}

// Drops the entries of the files that wait no longer: those from the first up to the first
// that waits (their lines go out in the order of their naming).
void drop_done() {
  std::size_t done = 0;
  while (done < count && !waiting(entries[done])) ++done;
  if (done == 0) return;
  const system_support::held_signals held;
  drop_first(done);
}

bool room_for_one_more() {
  return count + reserved < capacity &&
         names_used + (reserved + 1) * system_support::temporary_name_size <= sizeof names;
}

}  // namespace

bool waiting_output::reserve() {
  let_go();
  for (;;) {
    if (posix_console::lines_lost()) return false;
    drop_done();
    if (room_for_one_more()) break;
    // Full of files whose lines are appended: writing them out lets them go. When it fails,
    // no line goes out any more.
    const std::size_t before = posix_console::lines_out();
    if (!posix_console::flush()) return false;
    // Lines that were never appended cannot be waited for.
    if (posix_console::lines_out() == before) waiting_outputs::let_go_of_all();
  }
  ++reserved;
  state_ = state::reserved;
  return true;
}

void waiting_output::named(int dir_fd, const char* name) {
  if (state_ != state::reserved) return;
  --reserved;
  state_ = state::idle;
  const std::size_t size = std::strlen(name) + 1;
  // The reserved room holds any name the platform makes.
  if (size > system_support::temporary_name_size) return;
  entry& e = entries[count];
  e.dir_fd = dir_fd;
  e.name_at = names_used;
  e.console_at = posix_console::appended();
  e.removed = false;
  std::memcpy(names + names_used, name, size);
  names_used += size;
  // The entry is whole before a handler may look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  count = count + 1;
  number_ = first_number + count - 1;
  state_ = state::registered;
}

void waiting_output::not_kept() {
  if (state_ != state::registered) return;
  state_ = state::idle;
  if (number_ < first_number || number_ - first_number >= count) return;
  entries[number_ - first_number].removed = true;
}

void waiting_output::let_go() {
  if (state_ == state::reserved) --reserved;
  state_ = state::idle;
}

namespace waiting_outputs {

void remove_unreported() {
  const std::size_t total = count;
  for (std::size_t i = 0; i < total; ++i) {
    const entry& e = entries[i];
    if (waiting(e)) unlinkat(e.dir_fd, names + e.name_at, 0);
  }
  count = 0;
}

void let_go_of_all() {
  const system_support::held_signals held;
  drop_first(count);
}

void retire_folder(int dir_fd) {
  if (dir_fd < 0) return;
  if (folder_in_use(dir_fd)) {
    for (int& fd : retired) {
      if (fd < 0) {
        fd = dir_fd;
        return;
      }
    }
    // No place to keep it open: the lines of the files that wait in it go out first.
    posix_console::flush();
    drop_done();
    if (folder_in_use(dir_fd)) let_go_of_all();
  }
  close(dir_fd);
}

}  // namespace waiting_outputs

}  // namespace convert

// KLZ files that wait for their "converted to KLZ-format." line, on POSIX systems. A file keeps
// its name after a signal only when its line, due on the console, was written out: from its
// naming until the console has written out the next line end appended after it, the file is
// registered with the signal cleanup like a temporary, and a signal that ends the program
// before removes it, so that the dialogue written out names every KLZ file the run left. A file
// whose line is not shown (a quiet run) is never registered: it keeps its name once named.
#ifndef CONVERT_WAITING_OUTPUT_POSIX_H_
#define CONVERT_WAITING_OUTPUT_POSIX_H_

#include <cstddef>

namespace convert {

// One output's wait for its line, from before its naming to its handing over to the registry.
// What a signal finds never depends on how many wait: where the registry is full, the console
// is written out (which lets go of the files whose lines it wrote) before the next file is
// named.
class waiting_output {
 public:
  waiting_output() = default;
  ~waiting_output() { let_go(); }
  waiting_output(const waiting_output&) = delete;
  waiting_output& operator=(const waiting_output&) = delete;

  // Before the naming of a file whose line follows on the console: takes a place for it,
  // writing out the console first where none is free. False when no line goes out any more
  // (standard output has failed), so that the file has nothing to wait for.
  bool reserve();
  // Right after the naming call gave the file the name `name` relative to the folder `dir_fd`,
  // with the signals held together with that call: registers it in the place reserved (a file
  // without one has nothing to wait for). `dir_fd` stays open while the file waits (see
  // waiting_outputs::retire_folder).
  void named(int dir_fd, const char* name);
  // The file named is not kept after all: the caller has removed it, with the signals held.
  void not_kept();
  // Done with the naming: a file registered waits on for its line; a place not used is freed.
  void let_go();

 private:
  enum class state { idle, reserved, registered };
  state state_ = state::idle;
  std::size_t number_ = 0;  // the registered file's number, counting every file registered
};

namespace waiting_outputs {

// Removes the files whose lines did not go out, unless no line goes out any more. For the last
// words of a signal that ends the program, after the console's. Async-signal-safe.
void remove_unreported();
// Lets every file that waits keep its name: at the end of the run, once the console is written
// out (or failed), when no line is to come.
void let_go_of_all();
// Closes the folder descriptor `dir_fd` (when not negative) that the platform has done with,
// once no file that waits in it needs it any more.
void retire_folder(int dir_fd);

}  // namespace waiting_outputs

}  // namespace convert

#endif  // CONVERT_WAITING_OUTPUT_POSIX_H_

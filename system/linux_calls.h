// The calls that only Linux has (unnamed temporary files, linking a file through its
// descriptor or /proc, renaming without replacing, a file's append-only and immutable flags),
// switched on once here for both programs: KLZ_LINUX_CALLS is defined where they are built, and
// KLZ_GENERIC_POSIX compiles them out, so that the path of the other systems is built and
// tested on Linux too. Where the switch is on, the support for unnamed files below.
#ifndef SYSTEM_LINUX_CALLS_H_
#define SYSTEM_LINUX_CALLS_H_

#if defined(__linux__) && !defined(KLZ_GENERIC_POSIX)
#define KLZ_LINUX_CALLS 1
#endif

#ifdef KLZ_LINUX_CALLS
namespace system_support {

// Whether a failed O_TMPFILE open means only that the kernel or file system cannot make
// unnamed files (so a hidden name will do), not that the folder is unusable.
bool unnamed_unsupported(int error);

// Whether unnamed files can be given a name here: /proc/self/fd can be searched (asked once).
bool unnamed_files_nameable();

// Links the open file `fd` to the new name `name` relative to the folder `dir_fd`: directly
// through the descriptor where the process may (that takes the privilege to search any
// folder), otherwise through its entry in /proc/self/fd; which of the two works is found once.
// 0, or -1 with errno set (EEXIST when the name is taken: nothing is ever replaced).
int link_descriptor(int fd, int dir_fd, const char* name);

}  // namespace system_support
#endif

#endif  // SYSTEM_LINUX_CALLS_H_

// The room for a path and for the name of a temporary, the same for both programs on every
// system: the programs' platforms, their frames and the system support beneath them size their
// buffers from these.
#ifndef SYSTEM_SIZES_H_
#define SYSTEM_SIZES_H_

#include <cstddef>

namespace system_support {

// Room for a path and its terminating zero byte: the longest path the programs take.
constexpr std::size_t path_size = 4096;

// Room for the name of a temporary: a path, and what a hidden name adds to it.
constexpr std::size_t temporary_name_size = path_size + 128;

}  // namespace system_support

#endif  // SYSTEM_SIZES_H_

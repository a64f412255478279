#include "convert/load.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "convert/output.h"
#include "convert/primitives.h"

namespace convert {
namespace {

constexpr int dropped_limit = 50;

enum class load_outcome { loaded, unreadable, too_large, not_text };

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Reads the file straight into the load region and filters each piece in place (the kept
// bytes never run ahead of the read ones); stops at whichever limit is met first. It reads at
// most one byte more than the region keeps, so that a file too large is told without ever
// writing past the region.
load_outcome filter_into_region(run_state& rs, input_handle handle) {
  char* const base = rs.load_buffer;
  const char* const full = base + max_kept_bytes;
  char* out = base;
  int dropped = 0;
  for (;;) {
    const std::size_t room = max_kept_bytes + 1 - static_cast<std::size_t>(out - base);
    std::size_t got = 0;
    if (rs.pf->read_input(handle, out, room, got) != file_status::ok) {
      return load_outcome::unreadable;
    }
    if (got == 0) break;
    const char* in = out;
    for (const char* const end = in + got; in < end; ++in) {
      const unsigned char c = static_cast<unsigned char>(*in);
      if (c < 32 && c != '\r' && c != '\n') {
        if (c != '\t') {
          if (++dropped == dropped_limit) return load_outcome::not_text;
          continue;
        }
        if (out == full) return load_outcome::too_large;
        *out++ = ' ';
        continue;
      }
      if (out == full) return load_outcome::too_large;
      *out++ = static_cast<char>(c);
    }
  }
  rs.kept_size = static_cast<std::size_t>(out - base);
  std::memcpy(out, end_marker, end_marker_size + 1);
  return load_outcome::loaded;
}

}  // namespace

std::uint64_t free_kilobytes(const disk_space& space) {
  return saturating_product(saturating_product(space.available_clusters, space.sectors_per_cluster),
                            space.bytes_per_sector) /
         1024;
}

int load_input_file(run_state& rs) {
  rs.load_buffer = rs.load_region;
  rs.kept_size = 0;
  console_name(rs, rs.input_path);
  console_text(rs, "  ");
  input_handle handle = 0;
  if (rs.pf->open_input(rs.input_path, handle) != file_status::ok) {
    report_error(rs, "Cannot read the file. Not converted.", false, section_file);
    return 0;
  }
  const load_outcome outcome = filter_into_region(rs, handle);
  rs.pf->close_input(handle);
  switch (outcome) {
    case load_outcome::unreadable:
      report_error(rs, "Cannot read the file. Not converted.", false, section_file);
      return 0;
    case load_outcome::too_large:
      report_error(rs, "The file is too large. Not converted.", false, section_file);
      return 0;
    case load_outcome::not_text:
      report_error(rs, "Probably not an ascii-file. Not converted.", false, section_file);
      return 0;
    case load_outcome::loaded:
      break;
  }
  // The output is written beside the input, and the kept size estimates its size. A drive whose
  // free space cannot be told is not refused: every write to the output is checked.
  disk_space space;
  if (rs.pf->free_space(rs.input_path, space) == file_status::ok &&
      rs.kept_size / 1024 + 1 > free_kilobytes(space)) {
    report_error(rs, "The disk is full.", false, section_file);
    return 0;
  }
  return 1;
}

void locate_sections(run_state& rs) {
  const char* text = rs.load_buffer;
  const std::size_t size = rs.kept_size + end_marker_size;
  for (int i = 0; i < located_sections; ++i) {
    const std::string_view marker = section_names[i];
    const std::size_t found = std::string_view(text, size).find(marker);
    cursor at = nullptr;
    if (found != std::string_view::npos) {
      // Past the marker and the CR LF that ends its line, never past the terminating zero.
      at = text + found + marker.size();
      for (int skip = 0; skip < 2 && *at != '\0'; ++skip) ++at;
      if (*at == '\\' || *at == '\0') at = nullptr;
    }
    rs.section_start[i] = at;
  }
  if (rs.section_start[section_data] == nullptr) {
    cursor first = text + std::strspn(text, " \r\n");
    if (*first != '\0' && std::strchr("0123456789+-.,", *first) != nullptr) {
      rs.section_start[section_data] = first;
    }
  }
}

}  // namespace convert

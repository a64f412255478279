#include "convert/load.h"

#include <algorithm>
#include <bit>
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

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t high = ones * 0x80;
constexpr std::uint64_t low = ~high;

// The top bit of each byte of `word` that is below 32. Such a byte has its top bit clear, and
// adding 96 to its low seven bits leaves it clear; the addition never carries into the next
// byte, so the test is exact for all eight at once.
inline std::uint64_t control_bytes(std::uint64_t word) {
  return ~(((word & low) + ones * 96) | word) & high;
}

// The top bit of each byte of `word` that is zero: such a byte keeps its top bit clear when 127
// is added to its low seven bits, and the addition never carries into the next byte.
inline std::uint64_t zero_bytes(std::uint64_t word) {
  return ~(((word & low) + low) | word) & high;
}

// The bytes of `mask` moved each to the byte that follows in memory, or that precedes it; the
// byte moved in at the end is zero.
constexpr std::uint64_t on_following_bytes(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) return mask << 8;
  return mask >> 8;
}
constexpr std::uint64_t on_preceding_bytes(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) return mask >> 8;
  return mask << 8;
}

// The top bit of the byte that comes first in memory, and that byte of a word.
constexpr std::uint64_t first_byte =
    std::endian::native == std::endian::little ? 0x80 : std::uint64_t{0x80} << 56;
constexpr char first_of(std::uint64_t word) {
  return static_cast<char>(std::endian::native == std::endian::little ? word : word >> 56);
}

// True when all eight bytes of `word` are kept as they are: none is a control byte other than a
// CR that an LF follows at once and that LF (a CR that ends the word is taken as such a pair:
// whatever follows it, it is kept as it is). Other words, also those with a CR alone, are left
// to the filter byte by byte. An LF that begins the word must follow the last kept byte, a CR:
// the kept bytes so far run from `base` to `kept_end`.
inline bool kept_as_is(std::uint64_t word, const char* base, const char* kept_end) {
  const std::uint64_t control = control_bytes(word);
  if (control == 0) return true;
  const std::uint64_t cr_lf =
      zero_bytes((word ^ (ones * '\r')) | on_preceding_bytes(word ^ (ones * '\n')));
  const std::uint64_t odd = control & ~(cr_lf | on_following_bytes(cr_lf));
  return odd == 0 ||
         (odd == first_byte && first_of(word) == '\n' && kept_end != base && kept_end[-1] == '\r');
}

// The filter's state over one file: where the next kept byte goes, and the bytes dropped. In
// place, the bytes are filtered where they were read in the region; otherwise they come from
// the staging area.
struct filter {
  char* const base;  // the start of the region
  char* out;
  const char* const full;  // the end of the room for kept bytes
  bool in_place = true;
  int dropped = 0;
};

enum class piece_outcome { done, limit, needs_room };

// Filters the bytes [in, end) one by one; `limit` with the outcome when a limit is met.
// An LF that does not follow a CR is kept as CR LF, so that a file whose lines end in LF alone
// loads as its twin with CR LF. `needs_room` (with `in` at that LF) when the CR would overtake
// the bytes not yet filtered in place.
piece_outcome filter_bytes(filter& f, const char*& in, const char* end, load_outcome& outcome) {
  for (; in < end; ++in) {
    const unsigned char c = static_cast<unsigned char>(*in);
    if (c < 32 && c != '\r' && c != '\n' && c != '\t') {
      if (++f.dropped == dropped_limit) {
        outcome = load_outcome::not_text;
        return piece_outcome::limit;
      }
      continue;
    }
    if (c == '\n' && (f.out == f.base || f.out[-1] != '\r')) {
      if (f.in_place && f.out == in) return piece_outcome::needs_room;
      if (f.out == f.full) {
        outcome = load_outcome::too_large;
        return piece_outcome::limit;
      }
      *f.out++ = '\r';
    }
    if (f.out == f.full) {
      outcome = load_outcome::too_large;
      return piece_outcome::limit;
    }
    *f.out++ = c == '\t' ? ' ' : static_cast<char>(c);
  }
  return piece_outcome::done;
}

std::uint64_t word_at(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// Takes the words from `in` on that are kept as they are, while whole words fit both in
// [in, end) and in the room for kept bytes; returns where it stopped. Until a byte has been
// dropped or added the kept bytes stand where they were read and need no moving.
const char* take_kept_words(filter& f, const char* in, const char* end) {
  const auto room = static_cast<std::size_t>(std::min(end - in, f.full - f.out));
  const char* const words_end = in + room / 8 * 8;
  if (f.in_place && f.out == in) {
    const char* const start = in;
    // Two words at a time: most lines end within sixteen bytes.
    while (words_end - in >= 16 && kept_as_is(word_at(in), f.base, in) &&
           kept_as_is(word_at(in + 8), f.base, in + 8)) {
      in += 16;
    }
    while (in < words_end && kept_as_is(word_at(in), f.base, in)) in += 8;
    f.out += in - start;
    return in;
  }
  for (; in < words_end; in += 8) {
    const std::uint64_t word = word_at(in);
    if (!kept_as_is(word, f.base, f.out)) break;
    std::memcpy(f.out, &word, sizeof(word));
    f.out += 8;
  }
  return in;
}

// Filters the bytes [in, end) that were read; false with the outcome when a limit is met. When
// an added CR would overtake the bytes still to be filtered in place, those move to `staging`
// and the file is filtered from there on.
bool filter_read(filter& f, const char* in, const char* end, char* staging, load_outcome& outcome) {
  while (in < end) {
    in = take_kept_words(f, in, end);
    const char* const piece_end = end - in > 8 ? in + 8 : end;
    switch (filter_bytes(f, in, piece_end, outcome)) {
      case piece_outcome::limit:
        return false;
      case piece_outcome::needs_room: {
        const auto rest = static_cast<std::size_t>(end - in);
        std::memmove(staging, in, rest);
        f.in_place = false;
        in = staging;
        end = staging + rest;
        break;
      }
      case piece_outcome::done:
        break;
    }
  }
  return true;
}

// Reads the file straight into the load region and filters each piece in place (the kept
// bytes never run ahead of the read ones), until an LF without its CR leaves no room for it:
// from then on the bytes are read into a staging area and filtered into the region. It stops
// at whichever limit is met first, and reads at most one byte more than the region keeps, so
// that a file too large is told without ever writing past the region. Runs of eight bytes that
// are all kept as they are are taken at once.
load_outcome filter_into_region(run_state& rs, input_handle handle) {
  char* const base = rs.load_buffer;
  filter f{base, base, base + max_kept_bytes};
  // In static storage, as the load region: a file's worth of bytes is no room for the stack.
  static char staging[max_kept_bytes + 1];
  load_outcome outcome = load_outcome::loaded;
  for (;;) {
    const std::size_t room = max_kept_bytes + 1 - static_cast<std::size_t>(f.out - base);
    char* const read_at = f.in_place ? f.out : staging;
    std::size_t got = 0;
    if (rs.pf->read_input(handle, read_at, room, got) != file_status::ok) {
      return load_outcome::unreadable;
    }
    if (got == 0) break;
    if (!filter_read(f, read_at, read_at + got, staging, outcome)) return outcome;
  }
  rs.kept_size = static_cast<std::size_t>(f.out - base);
  std::memcpy(f.out, end_marker, end_marker_size + 1);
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
  const char* const end = text + rs.kept_size + end_marker_size;
  // Every marker begins with a backslash, so the first occurrence of each is at one of the
  // backslashes of the text: one pass over them finds all nine.
  std::string_view markers[located_sections];
  for (int i = 0; i < located_sections; ++i) markers[i] = section_names[i];
  cursor found[located_sections] = {};
  int missing = located_sections;
  for (const char* at = text; missing > 0; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(end - at)));
    if (at == nullptr) break;
    const std::string_view rest(at, static_cast<std::size_t>(end - at));
    for (int i = 0; i < located_sections; ++i) {
      if (found[i] == nullptr && rest.size() > 1 && rest[1] == markers[i][1] &&
          rest.starts_with(markers[i])) {
        found[i] = at;
        --missing;
      }
    }
  }
  for (int i = 0; i < located_sections; ++i) {
    cursor at = nullptr;
    if (found[i] != nullptr) {
      // Past the marker and the CR LF that ends its line, never past the terminating zero.
      at = found[i] + markers[i].size();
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

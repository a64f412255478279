// Matching a found name against the name part of a search pattern, the same on every system:
// the platforms read the names of a directory themselves and ask this which ones are wanted.
#ifndef CONVERT_NAME_MATCH_H_
#define CONVERT_NAME_MATCH_H_

#include <string_view>

namespace convert {

// What `?` stands for: one byte, where names are bytes (POSIX systems), or one character of
// UTF-8, where names are texts (Windows).
enum class name_units { bytes, utf8_characters };

// True when `name` matches the wildcard pattern `pattern`: `*` stands for any run of bytes
// (also an empty one), `?` for exactly one byte or character, and every other byte for itself,
// ASCII letters regardless of case. The time taken grows at most with the product of the
// lengths.
bool name_matches(std::string_view pattern, std::string_view name,
                  name_units units = name_units::bytes);

// True when `text` holds a wildcard (`*` or `?`).
bool has_wildcard(std::string_view text);

// True when `a` and `b` are the same but for the case of ASCII letters.
bool same_but_case(std::string_view a, std::string_view b);

// Orders `a` and `b` as their bytes do (as unsigned values) with ASCII letters folded: less
// than 0, 0 (the same but for case) or greater than 0.
int compare_but_case(std::string_view a, std::string_view b);

}  // namespace convert

#endif  // CONVERT_NAME_MATCH_H_

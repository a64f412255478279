// The names that one directory search found, kept compact: all of them one after another in one
// block, each with its terminating zero, and where each begins. A folder of a hundred thousand
// long names costs one block and one table, not a string each.
#ifndef CONVERT_NAME_LIST_H_
#define CONVERT_NAME_LIST_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace convert {

class name_list {
 public:
  void clear() {
    text_.clear();
    starts_.clear();
  }
  void add(std::string_view name) {
    starts_.push_back(text_.size());
    text_.insert(text_.end(), name.begin(), name.end());
    text_.push_back('\0');
  }
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // The name numbered `i`, with its terminating zero.
  const char* operator[](std::size_t i) const { return text_.data() + starts_[i]; }
  // Puts the names in byte order, compared as unsigned values.
  void sort() {
    std::sort(starts_.begin(), starts_.end(), [this](std::size_t a, std::size_t b) {
      return std::strcmp(text_.data() + a, text_.data() + b) < 0;
    });
  }

 private:
  std::vector<char> text_;
  std::vector<std::size_t> starts_;
};

}  // namespace convert

#endif  // CONVERT_NAME_LIST_H_

// Temporary directories and whole-file helpers for tests that work on real files.
#ifndef TESTING_SCRATCH_DIR_H_
#define TESTING_SCRATCH_DIR_H_

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes out of scope.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to `name` (relative to the directory), replacing any earlier content.
  void write(const std::string& name, const std::string& bytes) const;
  // The whole content of `name`; aborts the test process when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // The names in the directory (or in its subdirectory `sub`), sorted, without "." and "..".
  std::vector<std::string> list(const std::string& sub = "") const;

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // TESTING_SCRATCH_DIR_H_

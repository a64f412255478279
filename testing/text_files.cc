/*
 * Reads a whole file through its stream buffer in binary mode, so that line ends come through
 * untranslated.
 */
#include "testing/text_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::perror(path.c_str());
    std::abort();
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace testing_support

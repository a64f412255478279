/*
 * Gives a test its own directory and the means to fill, read and list it. The constructor settles
 * the path on which the other methods build, and the destructor removes the tree. Failing to
 * create the directory or to write or read a file aborts the process, while a folder that cannot
 * be opened is listed as empty.
 */
#include "testing/scratch_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/text_files.h"

namespace testing_support {

scratch_dir::scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/klz_test_XXXXXX";
  // mkdtemp fills in the X's inside the string's own buffer, so `pattern` then holds the real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // Give back write permission first, so that a test that made a folder read-only still
  // leaves nothing behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only at the next increment, after its permissions are restored.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::perror(name.c_str());
    std::abort();
  }
}

std::string scratch_dir::read(const std::string& name) const {
  return read_file(file(name));
}

bool scratch_dir::exists(const std::string& name) const {
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  struct stat st {};
  return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> scratch_dir::list(const std::string& sub) const {
  std::vector<std::string> names;
  DIR* d = opendir(sub.empty() ? path_.c_str() : file(sub).c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support

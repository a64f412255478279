// KDZINDEX: builds KDZ.IND from KDZ.DAT in the current directory or the folder given; its
// options check or list an index, or print the help or the version line. The exit status is 0
// after a complete run, else the number of the failure.
#include "index/kdzindex.h"
#include "index/platform.h"

int main(int argc, char** argv) {
  kdzindex::PLATFORM& SYSTEM = kdzindex::REAL_PLATFORM();
  int ARGC = argc;
  const char* const* ARGV = argv;
  kdzindex::PROGRAM_ARGUMENTS(ARGC, ARGV);
  return kdzindex::MAIN(SYSTEM, ARGC, ARGV);
}

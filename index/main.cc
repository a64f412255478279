// KDZINDEX: builds KDZ.IND from KDZ.DAT in the current directory. --help or --version as the
// first argument prints the help or the version line instead; any other argument is ignored.
// The exit status is 0 after a complete run, else the number of the failure.
#include "index/kdzindex.h"
#include "index/platform.h"

int main(int argc, char** argv) {
  return kdzindex::MAIN(kdzindex::REAL_PLATFORM(), argc, argv);
}

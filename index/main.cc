// KDZINDEX: builds KDZ.IND from KDZ.DAT in the current directory. Command-line arguments are
// ignored; the exit status is 0 after a complete run, else the number of the failure.
#include "index/kdzindex.h"
#include "index/platform.h"

int main() {
  return kdzindex::RUN(kdzindex::REAL_PLATFORM());
}

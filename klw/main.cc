// KLW2KLZ: converts KLW chart files to KLZ exchange files beside them.
#include "convert/platform_posix.h"
#include "convert/run.h"
#include "klw/klw_translation.h"

int main(int argc, char** argv) {
  convert::posix_platform pf;
  return convert::conversion_run(klw::klw_converter, pf, argc, argv);
}

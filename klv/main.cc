// KLV2KLZ: converts KLV chart files to KLZ exchange files beside them.
#include "convert/platform_posix.h"
#include "convert/run.h"
#include "klv/klv_translation.h"

int main(int argc, char** argv) {
  convert::posix_platform pf;
  return convert::conversion_run(klv::klv_converter, pf, argc, argv);
}

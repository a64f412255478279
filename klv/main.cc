// KLV2KLZ: converts KLV chart files to KLZ exchange files beside them.
#include "convert/run.h"
#include "convert/system_platform.h"
#include "klv/klv_translation.h"

int main(int argc, char** argv) {
  convert::system_platform pf;
  const convert::program_arguments args(argc, argv);
  return convert::conversion_run(klv::klv_converter, pf, args.count(), args.values());
}

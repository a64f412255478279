// libFuzzer harness: one KLW file converted by the KLW translation.
#include <cstddef>
#include <cstdint>

#include "fuzz/converter_harness.h"
#include "klw/klw_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::convert_input(klw::klw_converter, {0, 3, 4, 5, 6, 7, 8, 9, 12, 13}, data, size);
  return 0;
}

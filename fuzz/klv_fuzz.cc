// libFuzzer harness: one KLV file converted by the KLV translation.
#include <cstddef>
#include <cstdint>

#include "fuzz/converter_harness.h"
#include "klv/klv_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::convert_input(klv::klv_converter, {0, 1, 3, 4, 5, 6, 7, 10, 12}, data, size);
  return 0;
}

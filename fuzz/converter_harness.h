// One input file converted in memory through the fake platform, as the run converts a found
// file: loading with its filter, sections, the translation, and the KLZ file written into the
// fake's files. The loaded text is then moved into a heap block of exactly its size, so that
// AddressSanitizer reports any read before its start or after its terminating zero.
#ifndef FUZZ_CONVERTER_HARNESS_H_
#define FUZZ_CONVERTER_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "convert/run_state.h"

namespace fuzz {

// Converts `data` as the file IN<extension> with `conv`, twice (the whole file in one read and
// in reads of a few bytes, which must make no difference), and checks what must always hold of
// the outcome: the file is refused and nothing is kept, or the KLZ file begins with its VERSION
// and CHARTTYPE lines (a chart type of `chart_types`), has its section markers on lines of
// their own in the file's order, ends with the EOF marker line and has CR LF line ends and no
// other control bytes.
void convert_input(const convert::converter& conv, std::initializer_list<int> chart_types,
                   const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#endif  // FUZZ_CONVERTER_HARNESS_H_

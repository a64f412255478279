// libFuzzer harness: a whole kdzindex run on one KDZ.DAT through the fake platform, the index
// written into memory. Checks what must always hold: a complete run leaves an index of four
// groups of 53-byte records, each a count record and that many name records, and ends with the
// version line; a run that stops leaves the earlier index alone and says why with its status.
// The run is made twice, with the file read whole and in pieces of a few bytes, which must make
// no difference.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "index/fake_platform.h"
#include "index/kdzindex.h"

namespace {

struct outcome {
  int status = -1;
  std::string console;
  std::string index;
};

outcome run_once(const std::string& db, std::size_t read_chunk, bool unnamed_temp) {
  kdzindex::FAKE_PLATFORM p;
  p.FILES["KDZ.DAT"] = db;
  p.FILES["KDZ.IND"] = "old index";
  p.READ_CHUNK = read_chunk;
  p.UNNAMED_TEMP = unnamed_temp;
  outcome result;
  result.status = kdzindex::RUN(p);
  FUZZ_CHECK(!p.ANY_OPEN());
  FUZZ_CHECK(p.ERRORS.empty());
  FUZZ_CHECK(p.FILES.size() == 2 && p.FILES.count("KDZ.IND") == 1 && p.FILES["KDZ.DAT"] == db);
  result.console = p.CONSOLE;
  result.index = p.FILES["KDZ.IND"];
  return result;
}

std::int32_t slot(const std::string& index, std::size_t record, std::size_t k) {
  std::uint32_t v = 0;
  for (std::size_t b = 4; b-- > 0;) {
    v = (v << 8U) | static_cast<unsigned char>(index[record * 53 + 4 * k + b]);
  }
  return static_cast<std::int32_t>(v);
}

bool blank_after(const std::string& index, std::size_t record, std::size_t length) {
  for (std::size_t i = length; i < 40; ++i) {
    if (index[record * 53 + 13 + i] != ' ') return false;
  }
  return true;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_index(const std::string& index, const std::string& console) {
  FUZZ_CHECK(index.size() % 53 == 0);
  const std::size_t records = index.size() / 53;
  std::size_t at = 0;
  std::int32_t names = 0;
  for (int group = 0; group < 4; ++group) {
    FUZZ_CHECK(at < records);
    const std::int32_t count = slot(index, at, 0);
    FUZZ_CHECK(count >= 1 && count <= kdzindex::MAX_NAMES);
    FUZZ_CHECK(slot(index, at, 1) == -1 && slot(index, at, 2) == -1);
    FUZZ_CHECK(index[at * 53 + 12] == 0 && blank_after(index, at, 0));
    ++at;
    for (std::int32_t n = 0; n < count; ++n, ++at) {
      FUZZ_CHECK(at < records);
      const auto length = static_cast<unsigned char>(index[at * 53 + 12]);
      FUZZ_CHECK(length <= 40 && blank_after(index, at, length));
    }
    names += count;
  }
  FUZZ_CHECK(at == records);
  FUZZ_CHECK(console.find("\n" + std::to_string(names) + " names in file\n") != std::string::npos);
  FUZZ_CHECK(ends_with(console, "\nKDZINDEX version 4.0\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string db(reinterpret_cast<const char*>(data), size);
  const outcome whole = run_once(db, SIZE_MAX, false);
  const outcome pieces = run_once(db, 1 + size % 13, true);
  FUZZ_CHECK(whole.status == pieces.status && whole.console == pieces.console &&
             whole.index == pieces.index);
  if (whole.status == 0) {
    check_index(whole.index, whole.console);
  } else {
    // Reading the file cannot fail here: only the data can stop the run.
    FUZZ_CHECK(whole.status == kdzindex::END_OF_DATA || whole.status == kdzindex::TOO_MANY_NAMES);
    FUZZ_CHECK(whole.index == "old index");
    FUZZ_CHECK(ends_with(whole.console, " (error " + std::to_string(whole.status) + ")\n"));
  }
  return 0;
}

#include "index/rec_file.h"

#include <algorithm>
#include <cstring>

namespace kdzindex {
namespace {

// Stores V at AT as four bytes, lowest first, in two's complement whatever the host's order.
void PUT32(unsigned char* AT, std::int32_t V) {
  const auto U = static_cast<std::uint32_t>(V);
  AT[0] = static_cast<unsigned char>(U & 0xFFU);
  AT[1] = static_cast<unsigned char>((U >> 8) & 0xFFU);
  AT[2] = static_cast<unsigned char>((U >> 16) & 0xFFU);
  AT[3] = static_cast<unsigned char>((U >> 24) & 0xFFU);
}

// The four bytes at AT, lowest first, as a signed number.
std::int32_t GET32(const unsigned char* AT) {
  const std::uint32_t U =
      static_cast<std::uint32_t>(AT[0]) | (static_cast<std::uint32_t>(AT[1]) << 8) |
      (static_cast<std::uint32_t>(AT[2]) << 16) | (static_cast<std::uint32_t>(AT[3]) << 24);
  return static_cast<std::int32_t>(U);
}

}  // namespace

REC UNPACK(const unsigned char (&BYTES)[RECSIZE]) {
  REC R;
  for (std::size_t K = 0; K < 3; ++K) R.DRIVER[K] = GET32(BYTES + 4 * K);
  R.TXT.LEN = BYTES[12];
  std::memcpy(R.TXT.CH, BYTES + 13, NAMESIZE);
  return R;
}

STATUS REC_OPEN(REC_READER& IN, PLATFORM& SYSTEM, const char* NAME) {
  IN.SYSTEM = &SYSTEM;
  IN.BYTES_READ = 0;
  const STATUS DONE = SYSTEM.OPEN_READ(NAME, READ_SIZE::ANY, IN.ID);
  IN.IS_OPEN = DONE.OK();
  return DONE;
}

STATUS REC_READ(REC_READER& IN, unsigned char (&BYTES)[RECSIZE], std::size_t& GOT) {
  GOT = 0;
  // A read may deliver less than asked before the end: only one that delivers nothing ends it.
  while (GOT < RECSIZE) {
    std::size_t PART = 0;
    const STATUS DONE =
        IN.SYSTEM->READ(IN.ID, reinterpret_cast<char*>(BYTES) + GOT, RECSIZE - GOT, PART);
    if (!DONE.OK()) return DONE;
    if (PART == 0) break;
    GOT += std::min(PART, RECSIZE - GOT);
  }
  IN.BYTES_READ += static_cast<std::int64_t>(GOT);
  return STATUS{};
}

STATUS REC_CLOSE_READ(REC_READER& IN) {
  if (!IN.IS_OPEN) return STATUS{};
  IN.IS_OPEN = false;
  return IN.SYSTEM->CLOSE_READ(IN.ID);
}

void PACK(const REC& R, unsigned char (&BYTES)[RECSIZE]) {
  for (std::size_t K = 0; K < 3; ++K) PUT32(BYTES + 4 * K, R.DRIVER[K]);
  BYTES[12] = R.TXT.LEN;
  std::memcpy(BYTES + 13, R.TXT.CH, NAMESIZE);
}

STATUS REC_CREATE(REC_FILE& G, PLATFORM& SYSTEM) {
  G.SYSTEM = &SYSTEM;
  const STATUS DONE = SYSTEM.CREATE_TEMP(G.TEMP, sizeof G.TEMP, G.ID);
  G.IS_OPEN = DONE.OK();
  G.HAS_TEMP = DONE.OK();
  return DONE;
}

STATUS REC_WRITE(REC_FILE& G, const REC& R) {
  unsigned char BYTES[RECSIZE];
  PACK(R, BYTES);
  std::size_t WRITTEN = 0;
  const STATUS DONE = G.SYSTEM->WRITE(G.ID, reinterpret_cast<const char*>(BYTES), RECSIZE, WRITTEN);
  if (DONE.OK() && WRITTEN < RECSIZE) return SHORT_WRITE_STATUS();
  return DONE;
}

STATUS REC_CLOSE(REC_FILE& G) {
  G.IS_OPEN = false;
  return G.SYSTEM->CLOSE_WRITE(G.ID);
}

STATUS REC_COMMIT(REC_FILE& G, const char* NAME) {
  const STATUS DONE = G.SYSTEM->RENAME(G.TEMP, NAME);
  if (DONE.OK()) G.HAS_TEMP = false;
  return DONE;
}

void REC_ABANDON(REC_FILE& G) {
  // The run is stopping for a reason already reported; failures here change nothing of that.
  if (G.IS_OPEN) REC_CLOSE(G);
  if (G.HAS_TEMP) G.SYSTEM->REMOVE(G.TEMP);
  G.HAS_TEMP = false;
}

}  // namespace kdzindex

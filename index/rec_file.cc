#include "index/rec_file.h"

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

}  // namespace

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

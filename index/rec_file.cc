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

STATUS REC_CREATE(REC_FILE& G, PLATFORM& P) {
  G.P = &P;
  const STATUS S = P.CREATE_TEMP(G.TEMP, sizeof G.TEMP, G.ID);
  G.IS_OPEN = S.OK();
  G.HAS_TEMP = S.OK();
  return S;
}

STATUS REC_WRITE(REC_FILE& G, const REC& R) {
  unsigned char BYTES[RECSIZE];
  PACK(R, BYTES);
  std::size_t WRITTEN = 0;
  const STATUS S = G.P->WRITE(G.ID, reinterpret_cast<const char*>(BYTES), RECSIZE, WRITTEN);
  if (S.OK() && WRITTEN < RECSIZE) return SHORT_WRITE_STATUS();
  return S;
}

STATUS REC_CLOSE(REC_FILE& G) {
  G.IS_OPEN = false;
  return G.P->CLOSE_WRITE(G.ID);
}

STATUS REC_COMMIT(REC_FILE& G, const char* NAME) {
  const STATUS S = G.P->RENAME(G.TEMP, NAME);
  if (S.OK()) G.HAS_TEMP = false;
  return S;
}

void REC_ABANDON(REC_FILE& G) {
  // The run is stopping for a reason already reported; failures here change nothing of that.
  if (G.IS_OPEN) REC_CLOSE(G);
  if (G.HAS_TEMP) G.P->REMOVE(G.TEMP);
  G.HAS_TEMP = false;
}

}  // namespace kdzindex

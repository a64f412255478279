#include "index/text_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kdzindex {
namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1a';
constexpr std::int64_t MAX_OFFSET = std::numeric_limits<std::int32_t>::max();

// Makes unread bytes available when all of the buffer has been read: appends to it while it
// has room, replaces it when it is full. GOT when there are bytes to read.
READ_RESULT MORE(TEXT_FILE& F) {
  if (F.LAST) return READ_RESULT::END;
  if (F.LEN == BLOCK) {
    F.START += static_cast<std::int64_t>(BLOCK);
    F.LEN = 0;
    F.POS = 0;
  }
  // Offsets must stay within 32 bits, even for a file that grows while it is read.
  const std::int64_t ROOM = MAX_OFFSET - (F.START + static_cast<std::int64_t>(F.LEN));
  const std::size_t WANT = std::min(BLOCK - F.LEN, static_cast<std::size_t>(ROOM));
  std::size_t GOT = 0;
  if (WANT > 0) {
    const STATUS DONE = F.SYSTEM->READ(F.ID, F.BUF + F.LEN, WANT, GOT);
    if (!DONE.OK()) {
      F.FAILURE = DONE;
      return READ_RESULT::FAILED;
    }
    GOT = std::min(GOT, WANT);
  }
  const void* Z = std::memchr(F.BUF + F.LEN, CTRL_Z, GOT);
  if (Z != nullptr) GOT = static_cast<std::size_t>(static_cast<const char*>(Z) - (F.BUF + F.LEN));
  if (Z != nullptr || GOT == 0) F.LAST = true;
  F.LEN += GOT;
  return F.POS < F.LEN ? READ_RESULT::GOT : READ_RESULT::END;
}

// Appends to the copy of S what it still has room for of the N bytes at FROM.
void KEEP(LINE& S, const char* FROM, std::size_t N) {
  const std::size_t TAKE = std::min(N, LINESIZE - S.LEN);
  std::memcpy(S.COPY + S.LEN, FROM, TAKE);
  S.LEN += TAKE;
}

// Moves the characters of S into its copy, before the buffer they lie in is replaced.
void OWN(LINE& S) {
  if (S.CH == S.COPY) return;
  std::memcpy(S.COPY, S.CH, S.LEN);
  S.CH = S.COPY;
}

// Consumes the LF of a CR LF line end, once the CR has been consumed.
READ_RESULT SKIP_LF(TEXT_FILE& F) {
  if (F.POS == F.LEN) {
    const READ_RESULT R = MORE(F);
    if (R == READ_RESULT::FAILED) return R;
    if (R == READ_RESULT::END) return READ_RESULT::GOT;
  }
  if (F.BUF[F.POS] == LF) ++F.POS;
  return READ_RESULT::GOT;
}

}  // namespace

STATUS OPEN_TEXT(TEXT_FILE& F, PLATFORM& SYSTEM, const char* NAME) {
  F.SYSTEM = &SYSTEM;
  F.START = 0;
  F.LEN = 0;
  F.POS = 0;
  F.LAST = false;
  const STATUS DONE = SYSTEM.OPEN_READ(NAME, READ_SIZE::OFFSETS, F.ID);
  F.IS_OPEN = DONE.OK();
  return DONE;
}

STATUS CLOSE_TEXT(TEXT_FILE& F) {
  if (!F.IS_OPEN) return STATUS{};
  F.IS_OPEN = false;
  return F.SYSTEM->CLOSE_READ(F.ID);
}

READ_RESULT READLN(TEXT_FILE& F, LINE& S) {
  S.CH = S.COPY;
  S.LEN = 0;
  if (F.POS == F.LEN) {
    const READ_RESULT R = MORE(F);
    if (R != READ_RESULT::GOT) return R;
  }
  for (bool WHOLE = true;; WHOLE = false) {
    const char* FROM = F.BUF + F.POS;
    const std::size_t N = F.LEN - F.POS;
    const void* END = std::memchr(FROM, CR, N);
    const std::size_t PART =
        END == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(END) - FROM);
    F.POS += PART;
    if (END != nullptr) {
      // Most lines lie whole in the buffer: they are not copied.
      if (WHOLE) {
        S.CH = FROM;
        S.LEN = std::min(PART, LINESIZE);
      } else {
        KEEP(S, FROM, PART);
      }
      ++F.POS;
      if (F.POS == F.LEN) OWN(S);
      return SKIP_LF(F);
    }
    KEEP(S, FROM, PART);
    const READ_RESULT R = MORE(F);
    // The data ended inside a line that has no line end: it is still a line.
    if (R == READ_RESULT::END) return READ_RESULT::GOT;
    if (R == READ_RESULT::FAILED) return R;
  }
}

READ_RESULT FIND_LONE_LF(TEXT_FILE& F) {
  char BEFORE = '\0';  // the byte before the unread ones
  for (;;) {
    if (F.POS == F.LEN) {
      const READ_RESULT R = MORE(F);
      if (R != READ_RESULT::GOT) return R;
    }
    const char* FROM = F.BUF + F.POS;
    const std::size_t N = F.LEN - F.POS;
    for (const char* LF_AT = static_cast<const char*>(std::memchr(FROM, LF, N)); LF_AT != nullptr;
         LF_AT = static_cast<const char*>(
             std::memchr(LF_AT + 1, LF, N - static_cast<std::size_t>(LF_AT + 1 - FROM)))) {
      if ((LF_AT == FROM ? BEFORE : LF_AT[-1]) != CR) return READ_RESULT::GOT;
    }
    BEFORE = FROM[N - 1];
    F.POS = F.LEN;
  }
}

bool TEXTSEEK(TEXT_FILE& F, std::int32_t TARGET) {
  if (TARGET >= F.START && TARGET <= F.START + static_cast<std::int64_t>(F.LEN)) {
    F.POS = static_cast<std::size_t>(TARGET - F.START);
    return true;
  }
  const STATUS DONE = F.SYSTEM->SEEK(F.ID, TARGET);
  if (!DONE.OK()) {
    F.FAILURE = DONE;
    return false;
  }
  F.START = TARGET;
  F.LEN = 0;
  F.POS = 0;
  F.LAST = false;
  return true;
}

std::int32_t TEXTPOS(const TEXT_FILE& F) {
  return static_cast<std::int32_t>(F.START + static_cast<std::int64_t>(F.POS));
}

}  // namespace kdzindex

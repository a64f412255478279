// F, the reader of KDZ.DAT: DOS text lines read through one block buffer, with TEXTPOS giving
// the exact byte offset of the next unread byte whatever the buffer holds, and TEXTSEEK placing
// the reader at any offset, inside the buffer without touching the file when it can.
#ifndef INDEX_TEXT_FILE_H_
#define INDEX_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>

#include "index/platform.h"

namespace kdzindex {

// The most characters of a line that are kept; the rest of a longer line is skipped.
constexpr std::size_t LINESIZE = 255;
// The size of the reader's buffer and of its reads.
constexpr std::size_t BLOCK = 65536;

// A line as read, without its line end. CH points at its LEN characters until the next read or
// seek of the reader: into the reader's buffer when the line lies whole in it, else into COPY.
struct LINE {
  LINE() = default;
  LINE(const LINE&) = delete;
  LINE& operator=(const LINE&) = delete;

  const char* CH = COPY;
  std::size_t LEN = 0;
  char COPY[LINESIZE] = {};
};

// The reader's state. The platform's position in the file always equals START + LEN: the
// buffer is filled by appending until it is full, and only a full buffer is replaced.
struct TEXT_FILE {
  PLATFORM* SYSTEM = nullptr;
  FILE_ID ID = -1;
  bool IS_OPEN = false;
  std::int64_t START = 0;  // offset in the file of BUF[0]
  std::size_t LEN = 0;     // bytes of data in BUF
  std::size_t POS = 0;     // index in BUF of the next unread byte
  bool LAST = false;       // the data ends at START + LEN (end of file or a Ctrl-Z)
  STATUS FAILURE;          // why the last failed operation failed
  char BUF[BLOCK] = {};
};

enum class READ_RESULT {
  GOT,     // a line was read
  END,     // the data has ended: nothing was left to read
  FAILED,  // the platform failed; F.FAILURE says why
};

// Opens NAME for reading, positioned at its first byte.
STATUS OPEN_TEXT(TEXT_FILE& F, PLATFORM& SYSTEM, const char* NAME);
// Closes the file, if it is open.
STATUS CLOSE_TEXT(TEXT_FILE& F);

// Reads the next line into S: its first LINESIZE characters; the rest of it and its line end
// are skipped. A line ends with CR LF or with a CR alone; an LF that does not follow a CR is an
// ordinary character. A byte 1Ah ends the data just as the end of the file does; a last line
// without a line end still counts as a line.
READ_RESULT READLN(TEXT_FILE& F, LINE& S);

// Whether the data of F, from the reader's position to where it ends, holds an LF that does not
// follow a CR: a line end of another system, which READLN takes as a character of the line (an
// LF at the reader's position counts as one alone). GOT when it does, END when not, FAILED
// when the platform failed (F.FAILURE says why). Leaves the reader at the end of the data.
READ_RESULT FIND_LONE_LF(TEXT_FILE& F);

// Places the reader so that the next byte read is the one at offset TARGET. False when the
// platform refused (F.FAILURE says why).
bool TEXTSEEK(TEXT_FILE& F, std::int32_t TARGET);

// The offset from the start of the file of the next byte a read would return.
std::int32_t TEXTPOS(const TEXT_FILE& F);

}  // namespace kdzindex

#endif  // INDEX_TEXT_FILE_H_

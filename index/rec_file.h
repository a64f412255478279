// The name record REC and G, the writer of KDZ.IND as a file of 53-byte records, and a reader of
// such a file. The records go into a temporary file of the current directory, which takes the
// index's name only once it is complete and closed, so that an interrupted run leaves an earlier
// index as it was.
#ifndef INDEX_REC_FILE_H_
#define INDEX_REC_FILE_H_

#include <cstddef>
#include <cstdint>

#include "index/platform.h"

namespace kdzindex {

// The capacity of a name.
constexpr std::size_t NAMESIZE = 40;
// The value of a driver slot that has no driver.
constexpr std::int32_t UNKNOWN = -1;
// The bytes of one record in KDZ.IND.
constexpr std::size_t RECSIZE = 53;

// A name: its length and NAMESIZE character positions, blanks beyond the length.
struct NAME_TEXT {
  std::uint8_t LEN = 0;
  char CH[NAMESIZE] = {};
};

// The name record. DRIVER[0] to DRIVER[2] are the slots 1 to 3: codes as read, then byte
// positions in KDZ.DAT (or the font code, or the count of a group), UNKNOWN where there is none.
struct REC {
  std::int32_t DRIVER[3] = {};
  NAME_TEXT TXT;
};

// The record as stored: the three slots as signed 32-bit little-endian numbers, the length
// byte and the 40 character positions.
void PACK(const REC& R, unsigned char (&BYTES)[RECSIZE]);

struct REC_FILE {
  PLATFORM* SYSTEM = nullptr;
  FILE_ID ID = -1;
  bool IS_OPEN = false;
  bool HAS_TEMP = false;  // the temporary file exists and is ours to remove
  char TEMP[TEMP_NAME_SIZE] = {};
};

// The record stored in BYTES; the inverse of PACK. The length byte is taken as it is, even
// beyond NAMESIZE.
REC UNPACK(const unsigned char (&BYTES)[RECSIZE]);

// A reader of an existing index, record by record.
struct REC_READER {
  PLATFORM* SYSTEM = nullptr;
  FILE_ID ID = -1;
  bool IS_OPEN = false;
  std::int64_t BYTES_READ = 0;  // bytes read from the file so far
};

// Opens the index NAME for reading at its first record.
STATUS REC_OPEN(REC_READER& IN, PLATFORM& SYSTEM, const char* NAME);
// Reads the next record into BYTES; GOT is RECSIZE, or fewer where the file ends (0 at its end,
// else the bytes of a last record that is not whole).
STATUS REC_READ(REC_READER& IN, unsigned char (&BYTES)[RECSIZE], std::size_t& GOT);
// Closes the reader, if it is open.
STATUS REC_CLOSE_READ(REC_READER& IN);

// Creates the temporary file that receives the records.
STATUS REC_CREATE(REC_FILE& G, PLATFORM& SYSTEM);
// Appends R; SHORT_WRITE when fewer than RECSIZE bytes were written.
STATUS REC_WRITE(REC_FILE& G, const REC& R);
// Closes the temporary file.
STATUS REC_CLOSE(REC_FILE& G);
// Gives the closed temporary file the name NAME, replacing any file of that name.
STATUS REC_COMMIT(REC_FILE& G, const char* NAME);
// Closes and removes the temporary file, whatever state it is in, leaving nothing behind.
void REC_ABANDON(REC_FILE& G);

}  // namespace kdzindex

#endif  // INDEX_REC_FILE_H_

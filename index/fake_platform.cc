/*
 * Simulates the file system and the console in memory, so that failures can be set up at chosen
 * points. File contents are strings in FILES, or in UNNAMED for a temporary that has no visible
 * name yet, keyed by name with the opened folder's PREFIX in front. OPEN ties each id to a name, a
 * direction and a position, not to the bytes themselves, so data is looked up again at every read
 * and write. Reading, writing, closing, renaming and the other file operations first pass through
 * INJECTED, which logs them and decides whether that one fails.
 */
#include "index/fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

namespace kdzindex {

STATUS NO_SUCH_FILE() {
  return STATUS{ENOENT, "No such file or directory"};
}
STATUS NO_SPACE() {
  return STATUS{ENOSPC, "No space left on device"};
}
STATUS IO_ERROR() {
  return STATUS{EIO, "Input/output error"};
}
STATUS NO_PERMISSION() {
  return STATUS{EACCES, "Permission denied"};
}
STATUS BROKEN_PIPE() {
  return STATUS{EPIPE, "Broken pipe"};
}
STATUS TOO_LARGE() {
  return STATUS{EFBIG, "File too large"};
}

namespace {
STATUS BAD_FILE() {
  return STATUS{EBADF, "Bad file descriptor"};
}
}  // namespace

// With a limit of 10 and 8 bytes held, a write of 5 is refused whole if CONSOLE_FAILURE is set;
// otherwise it succeeds with WRITTEN = 2. The inner min keeps ROOM from wrapping when more than
// the limit is already held.
STATUS FAKE_PLATFORM::CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  WRITTEN = 0;
  const std::size_t ROOM = CONSOLE_LIMIT - std::min(CONSOLE_LIMIT, CONSOLE.size());
  if (SIZE > ROOM && !CONSOLE_FAILURE.OK()) return CONSOLE_FAILURE;
  WRITTEN = std::min(SIZE, ROOM);
  CONSOLE.append(DATA, WRITTEN);
  return STATUS{};
}

void FAKE_PLATFORM::ERROR_WRITE(const char* DATA, std::size_t SIZE) {
  ERRORS.append(DATA, SIZE);
}

// The operation is logged before the comparison, so numbering starts at 1 and 0 selects none. A
// throw also leaves its operation in the log.
bool FAKE_PLATFORM::INJECTED(const char* OPERATION, const std::string& NAME) {
  OPERATIONS.push_back(NAME.empty() ? std::string(OPERATION) : std::string(OPERATION) + " " + NAME);
  if (static_cast<int>(OPERATIONS.size()) == THROW_AT_OPERATION) throw std::bad_alloc();
  return static_cast<int>(OPERATIONS.size()) == FAIL_OPERATION;
}

std::string& FAKE_PLATFORM::DATA_OF(const OPEN_FILE& F) {
  const auto IT = UNNAMED.find(F.NAME);
  return IT != UNNAMED.end() ? IT->second : FILES[F.NAME];
}

// PREFIX is cleared first, so after a failure names resolve without a folder, just as they do for
// a null PATH.
STATUS FAKE_PLATFORM::OPEN_FOLDER(const char* PATH) {
  PREFIX.clear();
  if (PATH == nullptr) return STATUS{};
  if (!FOLDER_FAILURE.OK()) return FOLDER_FAILURE;
  std::string FOLDER = PATH;
  while (FOLDER.size() > 1 && FOLDER.back() == '/') FOLDER.pop_back();
  if (FOLDERS.count(FOLDER) != 0) {
    PREFIX = FOLDER + "/";
    return STATUS{};
  }
  return FILES.count(FOLDER) != 0 ? NOT_A_FOLDER_STATUS() : NO_SUCH_FILE();
}

STREAM FAKE_PLATFORM::STREAM_ON(const char* NAME) {
  const std::string FILE = IN_FOLDER(NAME);
  if (FILES.count(FILE) == 0) return STREAM::NONE;
  if (FILE == STDOUT_FILE) return FILE == STDERR_FILE ? STREAM::BOTH : STREAM::STANDARD_OUTPUT;
  return FILE == STDERR_FILE ? STREAM::STANDARD_ERROR : STREAM::NONE;
}

STATUS FAKE_PLATFORM::OPEN_READ(const char* NAME, READ_SIZE SIZE, FILE_ID& ID) {
  if (INJECTED("OPEN_READ", NAME)) return OPERATION_FAILURE;
  if (!OPEN_FAILURE.OK()) return OPEN_FAILURE;
  const std::string FILE = IN_FOLDER(NAME);
  if (FILES.count(FILE) == 0) return NO_SUCH_FILE();
  const auto ZEROS = ZEROS_AFTER.find(FILE);
  const std::uint64_t BYTES = FILES[FILE].size() + (ZEROS == ZEROS_AFTER.end() ? 0 : ZEROS->second);
  // Exactly 0x7FFFFFFF bytes still opens: that is the largest offset the signed 32-bit argument of
  // SEEK can hold.
  if (SIZE == READ_SIZE::OFFSETS && BYTES > 0x7FFFFFFFU) return TOO_LARGE();
  ID = NEXT_ID++;
  OPEN[ID] = OPEN_FILE{IN_FOLDER(NAME), true, 0};
  return STATUS{};
}

STATUS FAKE_PLATFORM::READ(FILE_ID ID, char* BUFFER, std::size_t CAPACITY, std::size_t& GOT) {
  // Counted over all files, and before any failure is decided, so failed reads also advance the
  // number that FAIL_READ_AT is compared with.
  ++READS;
  auto IT = OPEN.find(ID);
  if (INJECTED("READ", IT == OPEN.end() ? "" : IT->second.NAME)) return OPERATION_FAILURE;
  if (READS == FAIL_READ_AT) return READ_FAILURE;
  if (IT == OPEN.end() || !IT->second.FOR_READING) return BAD_FILE();
  const std::string& DATA = FILES[IT->second.NAME];
  const auto ZEROS = ZEROS_AFTER.find(IT->second.NAME);
  const std::uint64_t END = DATA.size() + (ZEROS == ZEROS_AFTER.end() ? 0 : ZEROS->second);
  // SEEK accepts positions past the end; without this clamp END - FROM would wrap. Such a read
  // gets 0 bytes and succeeds.
  const std::uint64_t FROM = std::min(IT->second.POS, END);
  GOT = static_cast<std::size_t>(std::min<std::uint64_t>({CAPACITY, READ_CHUNK, END - FROM}));
  // The part of GOT that comes from real data; the rest is zeros that are never stored. With 10
  // bytes of data, 100 zeros after them, position 8 and room for 16, GOT is 16 and KEPT is 2,
  // followed by 14 zeros.
  const std::size_t KEPT =
      FROM < DATA.size() ? std::min(GOT, DATA.size() - static_cast<std::size_t>(FROM)) : 0;
  if (KEPT > 0) DATA.copy(BUFFER, KEPT, static_cast<std::size_t>(FROM));
  std::fill(BUFFER + KEPT, BUFFER + GOT, '\0');
  IT->second.POS = FROM + GOT;
  return STATUS{};
}

STATUS FAKE_PLATFORM::SEEK(FILE_ID ID, std::int32_t OFFSET) {
  ++SEEKS;
  auto IT = OPEN.find(ID);
  if (INJECTED("SEEK", IT == OPEN.end() ? "" : IT->second.NAME)) return OPERATION_FAILURE;
  if (!SEEK_FAILURE.OK()) return SEEK_FAILURE;
  if (IT == OPEN.end() || !IT->second.FOR_READING) return BAD_FILE();
  if (OFFSET < 0) return STATUS{EINVAL, "Invalid argument"};
  IT->second.POS = static_cast<std::uint64_t>(OFFSET);
  return STATUS{};
}

STATUS FAKE_PLATFORM::CLOSE_READ(FILE_ID ID) {
  return CLOSE("CLOSE_READ", ID, CLOSE_READ_FAILURE);
}

STATUS FAKE_PLATFORM::CLOSE(const char* OPERATION, FILE_ID ID, const STATUS& FAILURE) {
  auto IT = OPEN.find(ID);
  const bool FOUND = IT != OPEN.end();
  // Copied before the erase below invalidates IT; the log needs the name afterwards.
  const std::string NAME = FOUND ? IT->second.NAME : "";
  // Closed even when the closing fails.
  if (FOUND) OPEN.erase(IT);
  const bool FAIL = INJECTED(OPERATION, NAME);
  if (!FOUND) return BAD_FILE();
  return FAIL ? OPERATION_FAILURE : FAILURE;
}

STATUS FAKE_PLATFORM::PREPARE_REPLACE(const char* NAME, FILE_ID KEEP) {
  if (INJECTED("PREPARE_REPLACE", NAME)) return OPERATION_FAILURE;
  // The file to keep is the open database.
  const auto IT = OPEN.find(KEEP);
  if (IT == OPEN.end() || !IT->second.FOR_READING) return BAD_FILE();
  return PREPARE_FAILURE;
}

STATUS FAKE_PLATFORM::CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) {
  if (INJECTED("CREATE_TEMP", "")) return OPERATION_FAILURE;
  if (!CREATE_FAILURE.OK()) return CREATE_FAILURE;
  int N = 0;
  // Takes the lowest number free in both maps: if KDZ.IND.0.tmp exists in either, the name becomes
  // KDZ.IND.1.tmp.
  do {
    std::snprintf(NAME, CAPACITY, "KDZ.IND.%d.tmp", N++);
  } while (FILES.count(IN_FOLDER(NAME)) != 0 || UNNAMED.count(IN_FOLDER(NAME)) != 0);
  if (UNNAMED_TEMP) {
    UNNAMED[IN_FOLDER(NAME)];
  } else {
    FILES[IN_FOLDER(NAME)];
  }
  ID = NEXT_ID++;
  OPEN[ID] = OPEN_FILE{IN_FOLDER(NAME), false, 0};
  return STATUS{};
}

STATUS FAKE_PLATFORM::WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  ++WRITES;
  WRITTEN = 0;
  auto IT = OPEN.find(ID);
  if (INJECTED("WRITE", IT == OPEN.end() ? "" : IT->second.NAME)) return OPERATION_FAILURE;
  if (WRITES == FAIL_WRITE_AT) return WRITE_FAILURE;
  if (IT == OPEN.end() || IT->second.FOR_READING) return BAD_FILE();
  // A short write reports success with one byte less, so only WRITTEN tells the caller. The SIZE
  // test keeps SIZE - 1 from wrapping on an empty write.
  WRITTEN = WRITES == SHORT_WRITE_AT && SIZE > 0 ? SIZE - 1 : SIZE;
  DATA_OF(IT->second).append(DATA, WRITTEN);
  return STATUS{};
}

STATUS FAKE_PLATFORM::CLOSE_WRITE(FILE_ID ID) {
  return CLOSE("CLOSE_WRITE", ID, CLOSE_WRITE_FAILURE);
}

STATUS FAKE_PLATFORM::RENAME(const char* FROM, const char* TO) {
  if (INJECTED("RENAME", FROM)) return OPERATION_FAILURE;
  if (!RENAME_FAILURE.OK()) return RENAME_FAILURE;
  auto HELD = UNNAMED.find(IN_FOLDER(FROM));
  // Renaming is what gives an unnamed temporary its place in FILES; a file already at TO is
  // replaced.
  if (HELD != UNNAMED.end()) {
    FILES[IN_FOLDER(TO)] = std::move(HELD->second);
    UNNAMED.erase(HELD);
    return STATUS{};
  }
  auto IT = FILES.find(IN_FOLDER(FROM));
  if (IT == FILES.end()) return NO_SUCH_FILE();
  // Taken out and erased before TO is stored, so that renaming a file to its own name keeps its
  // data.
  std::string DATA = std::move(IT->second);
  FILES.erase(IT);
  FILES[IN_FOLDER(TO)] = std::move(DATA);
  return STATUS{};
}

STATUS FAKE_PLATFORM::REMOVE(const char* NAME) {
  // An unnamed file is gone once it is let go, even when that reports a failure.
  const bool WAS_UNNAMED = UNNAMED.erase(IN_FOLDER(NAME)) != 0;
  // An injected failure leaves a named file in place, since FILES is touched only after this.
  if (INJECTED("REMOVE", NAME)) return OPERATION_FAILURE;
  if (WAS_UNNAMED) return STATUS{};
  if (FILES.erase(IN_FOLDER(NAME)) == 0) return NO_SUCH_FILE();
  return STATUS{};
}

}  // namespace kdzindex

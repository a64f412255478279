// Whole-file reading and DOS line ends, for tests that compare whole files.
#ifndef TESTING_TEXT_FILES_H_
#define TESTING_TEXT_FILES_H_

#include <string>

namespace testing_support {

// The whole content of the file at `path`; aborts the test process when it cannot be read.
std::string read_file(const std::string& path);

// `text` with every LF written as CR LF, as the KLZ files have their line ends.
std::string crlf(const std::string& text);

}  // namespace testing_support

#endif  // TESTING_TEXT_FILES_H_

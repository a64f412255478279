# Files built into a test as texts, so that the test runs wherever it lies, under wine or on
# Windows itself, with no path into the source tree:
#   klz_embed_files(HEADER GUARD COMMENT NAMES name... FILES file...)
# writes the header generated/HEADER with one `inline const std::string NAME` of the bytes of
# each FILE, and configures again when one of the files changes.
function(klz_embed_files header guard comment)
  cmake_parse_arguments(PARSE_ARGV 3 embed "" "" "NAMES;FILES")
  set(texts "")
  foreach(name file IN ZIP_LISTS embed_NAMES embed_FILES)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "(..)" "\\\\x\\1" bytes "${hex}")
    string(APPEND texts "inline const std::string ${name}(\"${bytes}\", ${size});\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/${header} @ONLY CONTENT
"// ${comment}
#ifndef ${guard}
#define ${guard}

#include <string>

${texts}
#endif  // ${guard}
")
endfunction()

# Cross-building the programs for 64-bit Windows with mingw-w64 (Debian package
# g++-mingw-w64-x86-64-posix), and running the built tests under wine (package wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KLZ_MINGW_TRIPLET x86_64-w64-mingw32)
# The compilers of the POSIX thread model, whose C++ library has the whole of <thread> and
# <mutex>. C is for GoogleTest's build alone.
find_program(CMAKE_CXX_COMPILER NAMES ${KLZ_MINGW_TRIPLET}-g++-posix ${KLZ_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KLZ_MINGW_TRIPLET}-gcc-posix ${KLZ_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KLZ_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KLZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program runs with no DLL beside it: the C and C++ runtimes and the thread library are
# linked in, and only DLLs of Windows itself are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The tests run under wine, in a wine prefix of their own inside the build folder, made on
# first use. The 64-bit loader is taken directly where it exists: /usr/bin/wine looks for a
# 32-bit wine first and warns when there is none.
find_program(KLZ_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
             /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
find_program(KLZ_WINE NAMES wine64 wine)
if(KLZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run ${KLZ_WINE} ${CMAKE_BINARY_DIR}/wineprefix)
endif()

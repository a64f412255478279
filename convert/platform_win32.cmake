# The Windows implementation of the converters' platform interface (convert/platform.h).
add_library(convert_platform_win32 STATIC ${CMAKE_CURRENT_LIST_DIR}/platform_win32.cc)
target_include_directories(convert_platform_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(convert_platform_win32 PUBLIC convert_frame shell32)

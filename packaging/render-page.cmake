# Renders the Windows text of the manual page PAGE (the register "windows" set) with groff
# (GROFF) as plain UTF-8 text, without the terminal's bold and underline, into TEXT with CR LF
# line ends, as text files are on Windows.
# cmake -DGROFF=... -DPAGE=... -DTEXT=... -P render-page.cmake
execute_process(COMMAND ${GROFF} -man -rwindows=1 -Tutf8 -P-cbu ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}: ${said}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")

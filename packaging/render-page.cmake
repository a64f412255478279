# Renders the Windows text of the manual page PAGE (the register "windows" set) with groff
# (GROFF) as plain ASCII text, without the terminal's bold and underline, without hyphenation
# and with lines not stretched to the right margin (a word broken at a line end, or two words
# stretched apart, is a phrase that Notepad's Find misses), into TEXT with CR LF line ends, as
# text files are on Windows. ASCII reads the same in Notepad and in cmd's type and more, which
# take a file without a byte-order mark in the console's code page.
# cmake -DGROFF=... -DPAGE=... -DTEXT=... -P render-page.cmake
set(preamble ${TEXT}.preamble)
file(WRITE ${preamble} ".ad l\n")
execute_process(COMMAND ${GROFF} -man -rwindows=1 -Tascii -P-cbu -rHY=0 ${preamble} ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE said)
file(REMOVE ${preamble})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}: ${said}")
endif()
# The ASCII device draws a few characters by overstriking (the bullet is "+", a backspace and
# "o"): of each such pair the last character stays, as col -b leaves it.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")

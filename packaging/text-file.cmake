# Writes the text file SOURCE as TEXT with CR LF line ends, as text files are on Windows (old
# Notepad shows a file of LF line ends as one line).
# cmake -DSOURCE=... -DTEXT=... -P text-file.cmake
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")

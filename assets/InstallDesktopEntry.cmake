# Writes the desktop menu entry at install time (included from an install(CODE) rule).
# In: TEMPLATE, COMMAND_PATH (the installed command), OUTPUT, MIME_TYPES and EXTENSIONS (of the
# book formats, each followed by ";").
# A path with blanks or other reserved characters is quoted as desktop entries require.
set(exec "${COMMAND_PATH}")
# "%" starts a field code in Exec.
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  # The value itself is a desktop-entry string: its backslashes are escaped once more.
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
set(TAVREL_DESKTOP_EXEC "${exec}")
set(TAVREL_DESKTOP_MIME_TYPES "${MIME_TYPES}")
set(TAVREL_DESKTOP_EXTENSIONS "${EXTENSIONS}")
message(STATUS "Installing: ${OUTPUT}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)

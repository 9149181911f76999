# Writes the desktop menu entry at install time (included from an install(CODE) rule).
# In: TEMPLATE, COMMAND_PATH (the installed command), OUTPUT.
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
message(STATUS "Installing: ${OUTPUT}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)

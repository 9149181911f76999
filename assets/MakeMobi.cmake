# Makes one MOBI book from a text file with calibre's ebook-convert.
#   cmake -DCONVERTER=... -DINPUT=in.txt -DOUTPUT=out.mobi -DAUTHORS=... -DCONFIG_DIR=... -P MakeMobi.cmake
# The title is the text's first line. The book is written under a temporary name and renamed,
# so an interrupted run never leaves a half-written book that looks up to date.
foreach(var CONVERTER INPUT OUTPUT AUTHORS CONFIG_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeMobi.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${INPUT}" first_line LIMIT_COUNT 1 ENCODING UTF-8)
string(STRIP "${first_line}" title)
if(title STREQUAL "")
  message(FATAL_ERROR "${INPUT}: the first line (the title) is empty")
endif()

# Keep calibre's own settings inside the build, away from the user's home.
file(MAKE_DIRECTORY "${CONFIG_DIR}")
set(ENV{CALIBRE_CONFIG_DIRECTORY} "${CONFIG_DIR}")

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
# ebook-convert picks the output format from the extension, so the temporary name keeps ".mobi".
string(REGEX REPLACE "\\.mobi$" ".part.mobi" partial "${OUTPUT}")
file(REMOVE "${partial}")

execute_process(
  COMMAND "${CONVERTER}" "${INPUT}" "${partial}" --title "${title}" --authors "${AUTHORS}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT result EQUAL 0 OR NOT EXISTS "${partial}")
  file(REMOVE "${partial}")
  message(FATAL_ERROR "ebook-convert failed (${result}) for ${INPUT}:\n${log}")
endif()
file(RENAME "${partial}" "${OUTPUT}")

# The hardening of the build, read from the binaries with readelf, as lintian reads a package.
# In: PROBE (hardening_probe, built with the project's options), FORTIFIED (1 when the build
# type fortifies), BINARIES (the program, tavrel-job and the unzip module).

set(failures 0)
macro(fail message)
  message(SEND_ERROR "FAIL: ${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

find_program(READELF readelf REQUIRED)
function(readelf file option out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C "${READELF}" -W ${option} "${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${option} ${file}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS PROBE BINARIES)
  get_filename_component(name "${file}" NAME)
  readelf("${file}" --file-header header)
  readelf("${file}" --program-headers segments)
  readelf("${file}" --dynamic dynamic)
  # Executables are position-independent: ELF type DYN, as shared objects are.
  if(NOT header MATCHES "Type: +DYN ")
    fail("${name} is not position-independent")
  endif()
  if(NOT segments MATCHES "GNU_RELRO")
    fail("${name} has no read-only relocations (-z relro)")
  endif()
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]*NOW")
    fail("${name} is not bound at start (-z now)")
  endif()
endforeach()

readelf("${PROBE}" --dyn-syms symbols)
if(NOT symbols MATCHES "__stack_chk_fail")
  fail("no stack guard in the probe (-fstack-protector-strong)")
endif()
if(FORTIFIED AND NOT symbols MATCHES "__read_chk")
  fail("the probe's read is not glibc's checked one (-D_FORTIFY_SOURCE=2)")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
message(STATUS "hardened")

# Read by cpack before it makes a package: adds to Depends the packages of the libraries that
# the program, tavrel-job and the unzip module link, as dpkg-shlibdeps names them.
# CPACK_TAVREL_BINARIES_FILE and CPACK_TAVREL_SHLIBDEPS_DIR come from CPackConfig.cmake.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_TAVREL_BINARIES_FILE})
find_program(TAVREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TAVREL_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (from dpkg-dev) is needed to make the Debian package")
endif()
set(_arguments)
foreach(binary IN LISTS TAVREL_PACKAGE_BINARIES)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} is not built")
  endif()
  list(APPEND _arguments "-e${binary}")
endforeach()
# dpkg-shlibdeps wants to run in a source package's folder.
file(MAKE_DIRECTORY ${CPACK_TAVREL_SHLIBDEPS_DIR}/debian)
file(WRITE ${CPACK_TAVREL_SHLIBDEPS_DIR}/debian/control "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${TAVREL_DPKG_SHLIBDEPS} -O ${_arguments}
                WORKING_DIRECTORY ${CPACK_TAVREL_SHLIBDEPS_DIR}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${_rc}): ${_err}${_out}")
endif()
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")

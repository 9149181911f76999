# The Debian package: "cpack -G DEB" in the build folder. It holds what "cmake --install" puts
# under /usr: the program folder, the command, the desktop entry, icons, AppStream metadata,
# the MIME type of AZW books, the manual page, the licence and the changelog. Depends lists
# calibre, the Qt platform plugins, and the libraries the program and its modules link as
# dpkg-shlibdeps finds them (Qt 6, libzip). lintian finds nothing to say about it.
set(TAVREL_MAINTAINER "Brindlewick <packages@tavrel.example.com>" CACHE STRING
    "Who answers for the Debian package, as Name <address>")
if(NOT TAVREL_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "TAVREL_MAINTAINER \"${TAVREL_MAINTAINER}\" is not of the form "
                      "Name <address>")
endif()
set(CPACK_PACKAGE_NAME tavrel-converter)
set(CPACK_PACKAGE_VENDOR Brindlewick)
set(CPACK_PACKAGE_CONTACT "${TAVREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVREL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVREL_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert MOBI and Kindle e-books to PDF documents in batches")
# Each line within 80 columns in the control file.
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrel Converter turns e-books in the MOBI format into PDF documents,\n\
in batches, with calibre's ebook-convert, and the Kindle books beside them\n\
(AZW3, AZW and PRC files). A window gathers the books and shows the\n\
progress; the command line converts without a window, also over SSH.")
# The install rules write the desktop entry for the final prefix: they need DESTDIR staging.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVREL_HOMEPAGE})
# CPack's own dpkg-shlibdeps run also adds ldconfig to the maintainer scripts for any shared
# object below /usr/lib, though the unzip module sits in the program folder, where the loader
# never looks. PackageDepends.cmake runs dpkg-shlibdeps itself when the package is made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "calibre, qt6-qpa-plugins")
set(_binaries)
foreach(target tavrel-converter tavrel-job vbuzip10)
  if(TARGET ${target})
    list(APPEND _binaries $<TARGET_FILE:${target}>)
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/PackageBinaries.cmake
  CONTENT "set(TAVREL_PACKAGE_BINARIES \"${_binaries}\")\n")
# Handed to PackageDepends.cmake through CPackConfig.cmake, which keeps CPACK_ names only.
set(CPACK_TAVREL_BINARIES_FILE ${CMAKE_BINARY_DIR}/PackageBinaries.cmake)
set(CPACK_TAVREL_SHLIBDEPS_DIR ${CMAKE_BINARY_DIR}/shlibdeps)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)
set(CPACK_GENERATOR DEB)
include(CPack)

# The Debian package: "cpack -G DEB" in the build folder. It holds what "cmake --install" puts
# under /usr: the program folder, the command, the desktop entry, icons, AppStream metadata,
# the manual page and the licence. Depends lists calibre, the Qt platform plugins, and the
# libraries the program and its modules link as dpkg-shlibdeps finds them (Qt 6, libzip).
set(CPACK_PACKAGE_NAME tavrel-converter)
set(CPACK_PACKAGE_VENDOR Brindlewick)
set(CPACK_PACKAGE_CONTACT "Brindlewick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert MOBI e-books to PDF documents in batches")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrel Converter turns e-books in the MOBI format into PDF documents, in batches, with\n\
calibre's ebook-convert. A window gathers the books and shows the progress; the command\n\
line converts without a window, also over SSH.")
# The install rules write the desktop entry for the final prefix: they need DESTDIR staging.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVREL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "calibre, qt6-qpa-plugins")
set(CPACK_GENERATOR DEB)
include(CPack)

# Installs the build into temporary prefixes and checks the installed tree.
# In: BUILD_DIR, SOURCE_DIR, WORK_DIR, PROBE, HAVE_PROGRAM (0/1), UNZIP_MODULE and JOB_PROGRAM
# (file names or ""), VERSION (the project's), DEBIAN_REVISION (the package's), APPSTREAM_ID,
# CPACK (the cpack program). Where lintian is installed, the package must give it nothing to say.

set(failures 0)
macro(fail message)
  message(SEND_ERROR "FAIL: ${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

function(install_into prefix destdir)
  if(destdir)
    set(ENV{DESTDIR} "${destdir}")
  else()
    unset(ENV{DESTDIR})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
  endif()
endfunction()

# The text of a file compressed with gzip, in the variable out.
function(gunzip file out)
  execute_process(COMMAND gzip -dc "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  if(NOT rc EQUAL 0)
    fail("${file} is not gzip (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

macro(same_file installed source)
  file(SHA256 "${source}" _want)
  if(NOT EXISTS "${installed}")
    fail("${installed} is missing")
  endif()
  file(SHA256 "${installed}" _got)
  if(NOT _got STREQUAL _want)
    fail("${installed} is not ${source}")
  endif()
endmacro()

file(REMOVE_RECURSE "${WORK_DIR}")

# 1. A prefix with a blank in it: everything lands below it and the desktop entry quotes it.
set(prefix "${WORK_DIR}/pre fix")
install_into("${prefix}" "")
set(program_dir "${prefix}/lib/tavrel-converter")

same_file("${program_dir}/HAND-M.CUR" "${SOURCE_DIR}/assets/pictures/HAND-M.CUR")
same_file("${program_dir}/drag.ico" "${SOURCE_DIR}/assets/pictures/drag.ico")
same_file("${program_dir}/tavrel-converter.ico" "${SOURCE_DIR}/assets/pictures/tavrel-converter.ico")
same_file("${program_dir}/x/o.cjs" "${SOURCE_DIR}/assets/skin/o.cjs")

# Samples: one MOBI book per sample text, and nothing else.
file(GLOB sample_texts RELATIVE "${SOURCE_DIR}/assets/samples" "${SOURCE_DIR}/assets/samples/*.txt")
file(GLOB samples RELATIVE "${program_dir}/Samples" "${program_dir}/Samples/*")
list(LENGTH sample_texts text_count)
list(LENGTH samples sample_count)
if(NOT text_count EQUAL 3)
  fail("three sample texts, found ${text_count}")
endif()
if(NOT sample_count EQUAL text_count)
  fail("Samples/ holds ${samples}")
endif()
foreach(text IN LISTS sample_texts)
  string(REGEX REPLACE "\\.txt$" ".mobi" book "${text}")
  set(path "${program_dir}/Samples/${book}")
  if(NOT EXISTS "${path}")
    fail("missing sample ${book}")
  endif()
  file(READ "${path}" magic OFFSET 60 LIMIT 8 HEX)
  if(NOT magic STREQUAL "424f4f4b4d4f4249") # "BOOKMOBI"
    fail("${book} is not a MOBI book")
  endif()
endforeach()

# Icons for the desktop, in every size.
foreach(size 16 24 32 48 64 128 256)
  same_file("${prefix}/share/icons/hicolor/${size}x${size}/apps/tavrel-converter.png"
            "${SOURCE_DIR}/assets/pictures/tavrel-converter-${size}.png")
endforeach()
same_file("${prefix}/share/icons/hicolor/scalable/apps/tavrel-converter.svg"
          "${SOURCE_DIR}/assets/pictures/tavrel-converter.svg")

# The desktop entry starts the installed command by its full, quoted path.
set(desktop "${prefix}/share/applications/tavrel-converter.desktop")
if(NOT EXISTS "${desktop}")
  fail("no desktop entry")
else()
  file(STRINGS "${desktop}" exec REGEX "^Exec=")
  if(NOT exec STREQUAL "Exec=\"${prefix}/bin/tavrel-converter\" %F")
    fail("desktop entry says ${exec}")
  endif()
  # Offered under "Open With" for MOBI books and the Kindle books of every format the program
  # takes, never made the default: no preference given, no default chosen for the desktop.
  file(READ "${desktop}" entry)
  string(FIND "${entry}" "\nMimeType=application/x-mobipocket-ebook;application/vnd.amazon.mobi8-ebook;application/vnd.amazon.ebook;\n" mime)
  if(mime EQUAL -1)
    fail("desktop entry does not name the MIME types of MOBI, AZW3 and AZW books:\n${entry}")
  endif()
  if(entry MATCHES "\nInitialPreference=")
    fail("desktop entry asks to be preferred:\n${entry}")
  endif()
  file(GLOB_RECURSE defaults "${prefix}/*mimeapps.list")
  if(defaults)
    fail("installs default applications: ${defaults}")
  endif()
  file(STRINGS "${desktop}" icon REGEX "^Icon=")
  if(NOT icon STREQUAL "Icon=tavrel-converter")
    fail("desktop entry says ${icon}")
  endif()
  find_program(VALIDATE desktop-file-validate REQUIRED)
  execute_process(COMMAND "${VALIDATE}" "${desktop}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("desktop-file-validate: ${out}")
  endif()
endif()

# The manual page and the package's changelog, compressed, and man reads the page.
foreach(doc "share/man/man1/tavrel-converter.1.gz:assets/tavrel-converter.1"
            "share/doc/tavrel-converter/changelog.Debian.gz:assets/changelog.Debian")
  string(REPLACE ":" ";" doc "${doc}")
  list(GET doc 0 installed)
  list(GET doc 1 source)
  gunzip("${prefix}/${installed}" text)
  file(READ "${SOURCE_DIR}/${source}" want)
  if(NOT text STREQUAL want)
    fail("${installed} is not ${source} compressed")
  endif()
endforeach()
find_program(MAN man REQUIRED)
set(ENV{MANWIDTH} 80)
execute_process(COMMAND "${MAN}" -l "${prefix}/share/man/man1/tavrel-converter.1.gz"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "--convert" OR NOT err STREQUAL "")
  fail("man -l tavrel-converter.1 (${rc}): ${err}")
endif()

# AppStream metadata that appstreamcli accepts, for the installed desktop entry and this version.
set(metainfo "${prefix}/share/metainfo/${APPSTREAM_ID}.metainfo.xml")
if(NOT EXISTS "${metainfo}")
  fail("no AppStream metadata ${APPSTREAM_ID}.metainfo.xml")
else()
  find_program(APPSTREAMCLI appstreamcli REQUIRED)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${metainfo}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("appstreamcli validate --no-net (${rc}): ${out}")
  endif()
  file(READ "${metainfo}" component)
  foreach(want
      "<id>${APPSTREAM_ID}</id>"
      "<launchable type=\"desktop-id\">tavrel-converter.desktop</launchable>"
      "<project_license>GPL-3.0-or-later</project_license>"
      "<mediatype>application/x-mobipocket-ebook</mediatype>"
      "<mediatype>application/vnd.amazon.mobi8-ebook</mediatype>"
      "<mediatype>application/vnd.amazon.ebook</mediatype>"
      "<screenshot type=\"default\">"
      "<release version=\"${VERSION}\"")
    string(FIND "${component}" "${want}" at)
    if(at EQUAL -1)
      fail("the AppStream metadata lacks ${want}")
    endif()
  endforeach()
endif()
same_file("${prefix}/share/doc/tavrel-converter/copyright" "${SOURCE_DIR}/assets/copyright")

# The type of "*.azw" books, which Debian's shared MIME database lacks: the database made from
# the installed definition knows it, as a kind of MOBI book.
set(mime "${prefix}/share/mime")
same_file("${mime}/packages/tavrel-converter.xml" "${SOURCE_DIR}/assets/tavrel-converter-mime.xml")
find_program(UPDATE_MIME update-mime-database)
if(UPDATE_MIME)
  # Named as a folder of the search path, so that the tool has nothing to warn of.
  set(data_dirs "$ENV{XDG_DATA_DIRS}")
  set(ENV{XDG_DATA_DIRS} "${prefix}/share")
  execute_process(COMMAND "${UPDATE_MIME}" "${mime}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  set(ENV{XDG_DATA_DIRS} "${data_dirs}")
  file(STRINGS "${mime}/globs2" globs REGEX ":application/vnd\\.amazon\\.ebook:\\*\\.azw$")
  file(STRINGS "${mime}/subclasses" parents REGEX "^application/vnd\\.amazon\\.ebook ")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT globs OR
     NOT parents STREQUAL "application/vnd.amazon.ebook application/x-mobipocket-ebook")
    fail("update-mime-database (${rc}): ${out}\nglobs: ${globs}\nparents: ${parents}")
  endif()
else()
  message(STATUS "update-mime-database is not installed: the MIME definition is not read "
                 "(apt-get install shared-mime-info)")
endif()

if(UNZIP_MODULE)
  if(NOT EXISTS "${program_dir}/${UNZIP_MODULE}")
    fail("no ${UNZIP_MODULE} in the program folder")
  endif()
endif()

# The job supervisor is started from the program folder by its name there.
if(JOB_PROGRAM)
  set(job "${program_dir}/${JOB_PROGRAM}")
  if(NOT EXISTS "${job}" OR IS_SYMLINK "${job}")
    fail("no ${JOB_PROGRAM} in the program folder")
  else()
    execute_process(COMMAND "${job}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 124 OR NOT out MATCHES "usage: tavrel-job")
      fail("${JOB_PROGRAM} without arguments gave ${rc}: ${out}")
    endif()
  endif()
endif()

# The command in bin/ is a relative link to the real program.
set(command "${prefix}/bin/tavrel-converter")
if(HAVE_PROGRAM)
  if(NOT IS_SYMLINK "${command}")
    fail("bin/tavrel-converter is not a link")
  endif()
  file(READ_SYMLINK "${command}" link)
  if(NOT link STREQUAL "../lib/tavrel-converter/tavrel-converter")
    fail("link points at ${link}")
  endif()
  file(REAL_PATH "${command}" real)
  file(REAL_PATH "${program_dir}/tavrel-converter" want)
  if(NOT real STREQUAL want)
    fail("bin/tavrel-converter resolves to ${real}")
  endif()
endif()

# Qt names the folder of the real executable as the program folder, also when started through
# a link: the installed command relies on it.
file(MAKE_DIRECTORY "${WORK_DIR}/links")
file(CREATE_LINK "${PROBE}" "${WORK_DIR}/links/probe" SYMBOLIC)
execute_process(COMMAND "${WORK_DIR}/links/probe" RESULT_VARIABLE rc OUTPUT_VARIABLE seen
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(probe_dir "${PROBE}" DIRECTORY)
file(REAL_PATH "${probe_dir}" probe_dir)
if(NOT rc EQUAL 0 OR NOT seen STREQUAL probe_dir)
  fail("through a link Qt saw \"${seen}\" (${rc})")
endif()

# The installed program starts through bin/ and keeps running (it is stopped after 3 seconds);
# a crash or an early exit fails.
if(HAVE_PROGRAM)
  set(home "${WORK_DIR}/home")
  file(MAKE_DIRECTORY "${home}/config")
  set(ENV{HOME} "${home}")
  set(ENV{XDG_CONFIG_HOME} "${home}/config")
  set(ENV{QT_QPA_PLATFORM} "offscreen")
  execute_process(COMMAND "${command}" TIMEOUT 3 RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc MATCHES "timeout")
    fail("the installed program ended early (${rc}):\n${out}")
  endif()
endif()

# The command line needs no display: --version answers with none.
if(HAVE_PROGRAM)
  unset(ENV{DISPLAY})
  unset(ENV{WAYLAND_DISPLAY})
  set(ENV{QT_QPA_PLATFORM} "xcb")
  execute_process(COMMAND "${command}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^tavrel-converter [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    fail("the installed command says \"${out}${err}\" (${rc}) to --version")
  endif()
endif()

# 2. A staged install (DESTDIR): files land below the stage, but the link and the desktop entry
# name the final place.
set(stage "${WORK_DIR}/stage")
install_into("/opt/tavrel" "${stage}")
if(NOT EXISTS "${stage}/opt/tavrel/lib/tavrel-converter/x/o.cjs")
  fail("staged skin missing")
endif()
file(STRINGS "${stage}/opt/tavrel/share/applications/tavrel-converter.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=/opt/tavrel/bin/tavrel-converter %F")
  fail("staged entry says ${exec}")
endif()
if(HAVE_PROGRAM)
  file(READ_SYMLINK "${stage}/opt/tavrel/bin/tavrel-converter" link)
  if(NOT link STREQUAL "../lib/tavrel-converter/tavrel-converter")
    fail("staged link is ${link}")
  endif()
endif()

# 3. The Debian package, as "cpack -G DEB" makes it in the build folder: everything under /usr,
# the command and the desktop entry naming /usr/bin, and the packages it needs.
if(HAVE_PROGRAM)
  set(package_dir "${WORK_DIR}/package")
  execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake"
                          -B "${package_dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(GLOB debs "${package_dir}/*.deb")
  list(LENGTH debs deb_count)
  if(NOT rc EQUAL 0 OR NOT deb_count EQUAL 1)
    fail("cpack -G DEB (${rc}) made ${debs}:\n${out}")
  else()
    find_program(DPKG_DEB dpkg-deb REQUIRED)
    execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" Package Version Depends
                    RESULT_VARIABLE rc OUTPUT_VARIABLE fields ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR
       NOT fields MATCHES "Package: tavrel-converter\nVersion: ${VERSION}-${DEBIAN_REVISION}\n")
      fail("package fields (${rc}): ${fields}${err}")
    endif()
    string(REGEX MATCH "Depends: [^\n]*" depends "${fields}")
    foreach(need calibre qt6-qpa-plugins libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libzip4)
      if(NOT depends MATCHES "(^Depends: |, )${need}( |,|$)")
        fail("the package does not depend on ${need}: ${depends}")
      endif()
    endforeach()
    execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
    foreach(path
        "./usr/lib/tavrel-converter/tavrel-converter"
        "./usr/lib/tavrel-converter/${JOB_PROGRAM}"
        "./usr/lib/tavrel-converter/${UNZIP_MODULE}"
        "./usr/lib/tavrel-converter/x/o.cjs"
        "./usr/lib/tavrel-converter/Samples/The Lantern Garden.mobi"
        "./usr/bin/tavrel-converter -> ../lib/tavrel-converter/tavrel-converter"
        "./usr/share/applications/tavrel-converter.desktop"
        "./usr/share/icons/hicolor/256x256/apps/tavrel-converter.png"
        "./usr/share/icons/hicolor/scalable/apps/tavrel-converter.svg"
        "./usr/share/metainfo/${APPSTREAM_ID}.metainfo.xml"
        "./usr/share/mime/packages/tavrel-converter.xml"
        "./usr/share/man/man1/tavrel-converter.1.gz"
        "./usr/share/doc/tavrel-converter/copyright"
        "./usr/share/doc/tavrel-converter/changelog.Debian.gz")
      string(FIND "${listing}" " ${path}\n" at)
      if(at EQUAL -1)
        fail("the package lacks ${path}:\n${listing}")
      endif()
    endforeach()
    if(listing MATCHES "/usr/local/|_CPack_Packages|${WORK_DIR}")
      fail("the package holds paths outside /usr:\n${listing}")
    endif()
    # No maintainer scripts: nothing to run at install or removal (no ldconfig for the
    # unzip module in its private folder).
    execute_process(COMMAND "${DPKG_DEB}" -I "${debs}" RESULT_VARIABLE rc OUTPUT_VARIABLE info)
    if(info MATCHES "(preinst|postinst|prerm|postrm)")
      fail("the package has maintainer scripts:\n${info}")
    endif()
    find_program(LINTIAN lintian)
    if(LINTIAN)
      # Every tag that is an error or a warning, and any of the hardening ones, which are only
      # informational; a sanitizer build is made without the hardening flags on purpose.
      execute_process(COMMAND "${LINTIAN}" --display-info --tag-display-limit 0 "${debs}"
                      RESULT_VARIABLE rc OUTPUT_VARIABLE tags ERROR_VARIABLE err)
      if(SANITIZED)
        string(REGEX MATCHALL "(^|\n)(E|W): [^\n]*" bad "${tags}")
      else()
        string(REGEX MATCHALL "(^|\n)(E|W): [^\n]*|(^|\n)I: [^\n]* hardening-[^\n]*" bad
               "${tags}")
      endif()
      if(bad OR rc GREATER 1)
        fail("lintian (${rc}) finds:\n${tags}${err}")
      endif()
    else()
      message(STATUS "lintian is not installed: the package is not checked with it "
                     "(apt-get install lintian)")
    endif()
    set(unpacked "${package_dir}/unpacked")
    execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${unpacked}" RESULT_VARIABLE rc)
    file(STRINGS "${unpacked}/usr/share/applications/tavrel-converter.desktop" exec
         REGEX "^Exec=")
    if(NOT exec STREQUAL "Exec=/usr/bin/tavrel-converter %F")
      fail("the package's desktop entry says ${exec}")
    endif()
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
message(STATUS "installed tree is complete")

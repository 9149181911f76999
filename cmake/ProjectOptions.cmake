# One interface target carries the warnings, the Qt strictness macros, the hardening and the
# sanitizers.
add_library(tavrel_options INTERFACE)
target_compile_options(tavrel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough)
if(TAVREL_WERROR)
  target_compile_options(tavrel_options INTERFACE -Werror)
endif()
target_compile_definitions(tavrel_options INTERFACE
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)
if(TAVREL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(tavrel_options INTERFACE ${_san})
  target_link_options(tavrel_options INTERFACE ${_san})
else()
  # Hardening, as Debian builds its own packages: checked buffer functions where the optimiser
  # can see the sizes (glibc wants -O for them, so not in Debug), stack guards, executables
  # loaded anywhere and a read-only GOT bound at start. The code is position-independent
  # already (CMAKE_POSITION_INDEPENDENT_CODE gives -fPIE, and Qt, built to reduce relocations,
  # asks -fPIC of whatever uses it, which a PIE may hold). The sanitizer build keeps its own
  # instrumentation alone.
  target_compile_options(tavrel_options INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong)
  target_link_options(tavrel_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>
    LINKER:-z,relro,-z,now)
endif()

# A Qt Test executable run by CTest on the offscreen platform with a settings folder of its own
# and no session bus (the desktop's tests start their own): a test run never holds off the
# developer's sleep or shows a notification.
function(tavrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test tavrel_testsupport ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    TAVREL_PROGRAM_DIR="${TAVREL_PROGRAM_DIR}"
    TAVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/config;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/state;XDG_RUNTIME_DIR=;HOME=${CMAKE_BINARY_DIR}/test-home/${name};DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/test-home/${name}/no-bus")
  if(TAVREL_SANITIZE)
    # Full stacks on allocation, so the one suppression can name the frame it is about.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=fast_unwind_on_malloc=0"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-suppressions.txt")
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home/${name}/config)
endfunction()

# Installs the build into a fresh prefix and checks what lands there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DDESKTOP_FILE_VALIDATE=... -DAPPSTREAMCLI=... -P install_tree.cmake

foreach(var BUILD_DIR PREFIX DESKTOP_FILE_VALIDATE APPSTREAMCLI)
  if(NOT ${var})
    message(FATAL_ERROR "install_tree: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

# Exactly these files: the program and its desktop integration, no test or tool.
set(expected
  bin/kalu
  libexec/kalu/kalu-guide-worker
  libexec/kalu/kalu-menu
  share/doc/kalu/LICENSE
  share/man/man1/kalu.1.gz
  share/applications/io.github.kalu.Kalu.desktop
  share/metainfo/io.github.kalu.Kalu.metainfo.xml
  share/icons/hicolor/scalable/apps/io.github.kalu.Kalu.svg)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/io.github.kalu.Kalu.png)
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " got "${installed}")
  string(REPLACE ";" "\n  " want "${expected}")
  message(FATAL_ERROR "installed files differ.\ngot:\n  ${got}\nexpected:\n  ${want}")
endif()
message(STATUS "installed: ${installed}")

foreach(program bin/kalu libexec/kalu/kalu-menu libexec/kalu/kalu-guide-worker)
  execute_process(COMMAND test -x "${PREFIX}/${program}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PREFIX}/${program} is not executable")
  endif()
endforeach()
# The entry starts the launcher where this install put it.
file(STRINGS "${PREFIX}/share/applications/io.github.kalu.Kalu.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=${PREFIX}/libexec/kalu/kalu-menu")
  message(FATAL_ERROR "the desktop entry runs '${exec}', not the installed launcher")
endif()

execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${PREFIX}/share/applications/io.github.kalu.Kalu.desktop"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "desktop-file-validate rejects the installed desktop entry")
endif()

# The manual page renders without a warning, as lintian renders it.
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                  "${MAN}" --warnings -E UTF-8 -l -Tutf8 "${PREFIX}/share/man/man1/kalu.1.gz"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR NOT page MATCHES "User Commands")
    message(FATAL_ERROR "man kalu fails (${rc}) or warns:\n${warnings}")
  endif()
endif()

# validate-tree also finds the desktop file that the metainfo launches.
execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net "${PREFIX}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree rejects the installed tree")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) for package_test.sh, once the files
# are staged: the program there talks to the sites this build was configured
# for; the stand-in's build of it (KALU_STAND_IN_PROGRAM, the same sources)
# takes its place, stripped as CPack strips, and the manual page names the
# stand-in's sites as that program's would.
file(GLOB staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/kalu"
     "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/kalu")
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "no single staged usr/bin/kalu under ${CPACK_TEMPORARY_DIRECTORY}: ${staged}")
endif()
cmake_path(GET staged PARENT_PATH bin)
cmake_path(GET bin PARENT_PATH usr)
file(COPY_FILE "${KALU_STAND_IN_PROGRAM}" "${staged}")
execute_process(COMMAND "${KALU_STRIP}" "${staged}" COMMAND_ERROR_IS_FATAL ANY)

set(KALU_SERVICE_SITE "http://127.0.0.1:${KALU_STAND_IN_PORT}")
set(KALU_AUTHOR_SITE "http://127.0.0.1:${KALU_STAND_IN_PORT}/~kalu")
set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
set(page "${CPACK_TOPLEVEL_DIRECTORY}/kalu.1")
configure_file("${KALU_SOURCE_DIR}/docs/kalu.1.in" "${page}" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${page}" OUTPUT_FILE "${usr}/share/man/man1/kalu.1.gz" COMMAND_ERROR_IS_FATAL ANY)

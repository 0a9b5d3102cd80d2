# Tests of how the program meets the desktop: scaling, theme, launcher and the
# Debian package. Included from tests/CMakeLists.txt.

# A scaled desktop: an X server of its own whose Xft.dpi asks for 200 %.
kalu_e2e_test(e2e_hidpi SESSION ${CMAKE_COMMAND} -E env KALU_XFT_DPI=192 KALU_SCREEN=1920x1440x24
  ${PROJECT_SOURCE_DIR}/scripts/with-display)

# The scale factor; style, palette and Qt's texts pinned against a dark desktop
# forced from outside.
kalu_test(tst_desktop SOURCES tst_desktop.cpp LIBS kalu_platform DISPLAY)
# The same on a display of its own at 200 %.
add_test(NAME tst_desktop_192dpi COMMAND ${CMAKE_COMMAND} -E env KALU_XFT_DPI=192 KALU_EXPECTED_FACTOR=2
  ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:tst_desktop>)
set_tests_properties(tst_desktop_192dpi PROPERTIES TIMEOUT 120)
if(KALU_SANITIZE)
  set_property(TEST tst_desktop_192dpi APPEND PROPERTY ENVIRONMENT ${KALU_SANITIZER_ENV_WEBENGINE})
endif()

# The desktop entry's launcher: kalu in a cache folder of its own.
add_test(NAME launcher COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/launcher_test.sh ${PROJECT_BINARY_DIR}/resources/kalu-menu)

# The Debian package of this build, with the program for the stand-in in it,
# installed into a scratch root, run and removed. Not again for the sanitizer
# build: the package holds an ordinary build.
if(NOT KALU_SANITIZE)
  kalu_isolated_test(debian_package DISPLAY SITE COMMAND ${PROJECT_SOURCE_DIR}/tests/package_test.sh
    ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/debian-package ${KALU_TEST_PORT}
    ${KALU_PYTHON} ${KALU_STAND_IN_SERVER} $<TARGET_FILE:kalu-testsites> ${CMAKE_STRIP})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# A Wayland session (weston, headless, with Xwayland): kalu runs through X
# there by its own choice, and its window stands at (1, 1).
kalu_e2e_test(e2e_weston SESSION ${CMAKE_CURRENT_SOURCE_DIR}/with-weston.sh)

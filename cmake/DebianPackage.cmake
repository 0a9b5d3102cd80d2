# The Debian package: cpack -G DEB in a build configured with the real sites
# (KALU_SERVICE_SITE, KALU_AUTHOR_SITE), or the "deb" presets:
#   cmake --preset deb -DKALU_SERVICE_SITE=... -DKALU_AUTHOR_SITE=...
#   cmake --build --preset deb && cpack --preset deb

# What Debian wants beside the program's own documentation: the licence as
# the copyright file, and the changelog of a native package. Only the package installs them.
set(debian_doc ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/copyright.in ${debian_doc}/copyright @ONLY)
add_custom_command(OUTPUT ${debian_doc}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${debian_doc}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(debian_doc ALL DEPENDS ${debian_doc}/changelog.gz)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kalu developers <dev@kalu.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the weekly programme guides of a satellite radio service")
set(CPACK_PACKAGE_DESCRIPTION
  "Kalu is a small Japanese desktop viewer for the weekly programme guides of
Polkamina, a satellite music radio service with channels 400 to 499. Pick a
channel in the grid of its green window and its guide for the current week
opens in the built-in browser below; further buttons show the previous week,
a list of every channel, the service's top page and the author's page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The program and its documentation, and Debian's copyright and changelog, in
# one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from their packages' symbol files (the engine's brings its helper
# process), and the faces that the layouts' pixel sizes were made for. Pages
# of other sites open in the desktop's browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-rocknroll, fonts-noto-cjk, qt6-translations-l10n, xdg-utils")
include(CPack)

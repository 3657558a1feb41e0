# The Debian package: `cpack -G DEB` in the build folder writes quenvar_VERSION-1_ARCH.deb with
# everything the install rules put under the prefix, placed under /usr.

set(QUENVAR_PACKAGE_MAINTAINER "Quenvar developers <quenvar@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUENVAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automatic volume rider (VST3 plug-in and command-line renderer)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quenvar measures the RMS level of a vocal, podcast or dialogue track and\n"
    "slowly rides a gain so that the output settles inside a target window,\n"
    "within a set range, holding still in silence. This package holds the VST3\n"
    "plug-in, installed where Linux hosts look for VST3 plug-ins, and\n"
    "quenvar-render, which levels audio files through it from the command line.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian wants its own change log in every package's documentation folder, compressed.
set(QUENVAR_DEBIAN_CHANGELOG "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog.Debian")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
execute_process(COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/packaging/changelog.Debian"
    OUTPUT_FILE "${QUENVAR_DEBIAN_CHANGELOG}"
    COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${QUENVAR_DEBIAN_CHANGELOG}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

include(CPack)

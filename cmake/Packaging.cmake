# Installation and the Debian package.
#   cmake --install build [--prefix DIR]   the program and its manual page
#   cd build && cpack                      tavrelo_VERSION_ARCH.deb
# The Windows program is a single .exe handed out as it is: a cross build
# for Windows has neither install rules nor a package.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS tavrelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/tavrelo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert between 1172 and 1173 game containers and plain files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Unpacks the 1172 and 1173 containers of certain console games, and zlib\n\
streams, into plain files, and packs plain files into either container\n\
with zlib at level 9, through a one-key console dialogue.")
set(CPACK_PACKAGE_CONTACT "tavrelo developers" CACHE STRING "Maintainer of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The package depends on the libraries the program really links: zlib, the C
# and C++ runtimes. dpkg-shlibdeps (package dpkg-dev) reads them from the
# binary with their minimum versions; without it they are named plainly.
find_program(TAVRELO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVRELO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g")
endif()

include(CPack)

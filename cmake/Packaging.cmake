# Installation and packages; the version everywhere is PROJECT_VERSION.
#   cmake --install build [--prefix DIR]   the program, its manual page, the
#                                          copyright file and the changelog;
#                                          on Linux also the desktop entry
#                                          and the containers' MIME type
#   cd build && cpack                      tavrelo_VERSION_ARCH.deb
#   a Windows cross build                  tavrelo-VERSION-windows-ARCH.zip
set(TAVRELO_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts)

# ---- Windows: the program handed out in a zip -------------------------------
# tavrelo.exe, README.txt (docs/windows-readme.txt, for people who drop files
# on the program) and LICENSE.txt at the zip's root, the texts with
# Windows line ends. The program needs no installation.
if(WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)
  set(TAVRELO_ZIP ${PROJECT_BINARY_DIR}/tavrelo-${PROJECT_VERSION}-windows-${arch}.zip)
  set(stage ${PROJECT_BINARY_DIR}/zip)
  if(CMAKE_STRIP)
    set(copy_program ${CMAKE_STRIP} -o ${stage}/tavrelo.exe $<TARGET_FILE:tavrelo>)
  else()
    set(copy_program ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavrelo> ${stage}/tavrelo.exe)
  endif()
  # The program carries the licences of what it has linked in after ours:
  # ISA-L (with its decoder), libdeflate and zopfli, and nlohmann-json's
  # header. Each folder holds LICENSE and may say in ORIGIN where that copy
  # came from.
  set(licence_notice "")
  set(licence_depends "")
  set(notice_number 0)
  function(tavrelo_notice name folder verb)
    if(NOT EXISTS ${folder}/LICENSE)
      message(FATAL_ERROR "${name}'s licence is not at ${folder}/LICENSE; the zip must carry it")
    endif()
    set(from "")
    set(depends ${licence_depends} ${folder}/LICENSE)
    if(EXISTS ${folder}/ORIGIN)
      file(STRINGS ${folder}/ORIGIN from LIMIT_COUNT 1)
      set(from ", ${from}")
      list(APPEND depends ${folder}/ORIGIN)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder}/ORIGIN)
    endif()
    math(EXPR number "${notice_number} + 1")
    set(notice_number ${number} PARENT_SCOPE)
    set(licence_notice ${licence_notice} -DNOTICE_${number}=${folder}/LICENSE
        "-DNOTICE_TITLE_${number}=tavrelo.exe ${verb} ${name}${from}, under this licence:"
        PARENT_SCOPE)
    set(licence_depends ${depends} PARENT_SCOPE)
  endfunction()
  # A library's folder is the one above its lib/, a header's the one above
  # its include/.
  function(tavrelo_folder_above path out_var)
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(folder ${folder} DIRECTORY)
    set(${out_var} ${folder} PARENT_SCOPE)
  endfunction()
  if(TAVRELO_INFLATE STREQUAL "isal")
    tavrelo_folder_above(${TAVRELO_ISAL_LIBRARY} folder)
    tavrelo_notice(ISA-L ${folder} includes)
  endif()
  tavrelo_folder_above(${TAVRELO_LIBDEFLATE_LIBRARY} folder)
  tavrelo_notice(libdeflate ${folder} includes)
  tavrelo_folder_above(${TAVRELO_ZOPFLI_LIBRARY} folder)
  tavrelo_notice(zopfli ${folder} includes)
  get_filename_component(folder ${TAVRELO_JSON_INCLUDE_DIR} DIRECTORY)
  tavrelo_notice(nlohmann-json ${folder} "is built with")
  add_custom_command(
    OUTPUT ${TAVRELO_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${copy_program}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/docs/windows-readme.txt -DOUTPUT=${stage}/README.txt
            -P ${TAVRELO_SCRIPTS}/text_crlf.cmake
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${stage}/LICENSE.txt
            ${licence_notice} -P ${TAVRELO_SCRIPTS}/text_crlf.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${TAVRELO_ZIP} --format=zip tavrelo.exe README.txt LICENSE.txt
    DEPENDS tavrelo ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${PROJECT_SOURCE_DIR}/LICENSE
            ${licence_depends} ${TAVRELO_SCRIPTS}/text_crlf.cmake
    COMMENT "Packing ${TAVRELO_ZIP}"
    VERBATIM)
  add_custom_target(tavrelo_zip ALL DEPENDS ${TAVRELO_ZIP})
  return()
endif()

# ---- Files made at build time -----------------------------------------------
# The manual page with the version in its header line; on Linux also the
# Debian copyright file (from LICENSE) and changelog (from CHANGELOG.md's
# entry for this version), compressed as Debian wants them.
include(GNUInstallDirs)
set(TAVRELO_MAINTAINER "The tavrelo authors <tavrelo@packages.invalid>"
    CACHE STRING "Maintainer of the Debian package and signer of its changelog: Name <address>")
set(generated ${PROJECT_BINARY_DIR}/package)
find_program(TAVRELO_GZIP gzip)

set(page ${generated}/tavrelo.1)
add_custom_command(
  OUTPUT ${page}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/docs/tavrelo.1 -DOUTPUT=${page}
          -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -P ${TAVRELO_SCRIPTS}/man_page.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/tavrelo.1 ${TAVRELO_SCRIPTS}/man_page.cmake
  VERBATIM)
set(package_files ${page})

# Compresses FILE into FILE.gz with gzip -9n; the name goes to out_var.
function(tavrelo_gzip file out_var)
  add_custom_command(
    OUTPUT ${file}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${file}.gz -DGZIP=${TAVRELO_GZIP}
            -P ${TAVRELO_SCRIPTS}/gzip.cmake
    DEPENDS ${file} ${TAVRELO_SCRIPTS}/gzip.cmake
    VERBATIM)
  set(${out_var} ${file}.gz PARENT_SCOPE)
endfunction()

if(TAVRELO_GZIP)
  tavrelo_gzip(${page} page)
  list(APPEND package_files ${page})
endif()
install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS tavrelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_custom_target(tavrelo_package_files ALL DEPENDS ${package_files})
  return()
endif()
if(NOT TAVRELO_GZIP)
  message(FATAL_ERROR "gzip is needed to build the Debian package's files")
endif()

set(copyright ${generated}/copyright)
add_custom_command(
  OUTPUT ${copyright}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${copyright}
          -DNAME=${PROJECT_NAME} -P ${TAVRELO_SCRIPTS}/debian_copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${TAVRELO_SCRIPTS}/debian_copyright.cmake
  VERBATIM)

set(changelog ${generated}/changelog)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${changelog}
          -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${TAVRELO_MAINTAINER}
          -P ${TAVRELO_SCRIPTS}/debian_changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${TAVRELO_SCRIPTS}/debian_changelog.cmake
  VERBATIM)
tavrelo_gzip(${changelog} changelog)

list(APPEND package_files ${copyright} ${changelog})
add_custom_target(tavrelo_package_files ALL DEPENDS ${package_files})
install(FILES ${copyright} ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A file manager opens a container, or files dropped on the entry, with the
# dialogue in a terminal, as dropping files on the program does on Windows.
# The MIME type tells the containers by their two first bytes. No maintainer
# script is needed: shared-mime-info and desktop-file-utils rebuild their
# caches through dpkg file triggers on these folders.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/linux/tavrelo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/linux/tavrelo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# ---- The Debian package -----------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\
tavrelo unpacks the 1172 and 1173 containers of certain console games, and\n\
zlib streams, into plain files, and packs plain files into either container\n\
with zlib at level 9, to the exact bytes the games read, or as small as\n\
libdeflate and zopfli make them. A one-key console dialogue chooses the\n\
container; a file manager opens a container, or files dropped on the\n\
desktop entry, with it in a terminal. Scripts use options instead:\n\
tavrelo -3 level.raw packs level.raw into level.1173, and\n\
tavrelo -d game.1172 unpacks game.1172 into game.bin.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The package depends on the shared libraries the program really links: the
# C library, zlib, libdeflate, zopfli and, with ISA-L's decoder, ISA-L (the
# C++ runtime is linked in). dpkg-shlibdeps (package dpkg-dev) reads them from the binary with
# their minimum versions; without it they are named plainly.
find_program(TAVRELO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVRELO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(TAVRELO_INFLATE STREQUAL "isal")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libdeflate0, libisal2, libzopfli1, zlib1g")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libdeflate0, libzopfli1, zlib1g")
endif()

include(CPack)

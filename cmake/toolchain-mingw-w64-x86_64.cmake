# Cross-building tavrelo.exe for 64-bit Windows with Debian's mingw-w64
# (packages g++-mingw-w64-x86-64 and libz-mingw-w64-dev):
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DTAVRELO_BUILD_TESTS=OFF
# scripts/build-windows adds ISA-L, libdeflate, zopfli and nlohmann-json's
# header, each in a folder of its own (TAVRELO_*_ROOT), which the lookups
# below search as part of the cross tree. The result needs no DLL beyond
# those that come with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRELO_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers: Debian's default ones use win32 threads, with which
# std::thread and std::mutex (the pool behind -j) do not compile.
set(CMAKE_C_COMPILER ${TAVRELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRELO_MINGW_TRIPLE}-windres)

# Headers and libraries come from the cross tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRELO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's static archive rather than its import library, which would make the
# program need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# The compiler's own runtime (libgcc, libstdc++, winpthread) linked in too,
# so that the program needs no libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

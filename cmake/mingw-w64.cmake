# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The posix thread model is the one whose
# libstdc++ has std::thread, std::mutex and std::jthread.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKVX_WINDOWS_DEPS=<prefix printed by scripts/build-windows-deps>
#
# Programs built here run under Wine through cmake/wine-run (the emulator
# below), so ctest and the test discovery work as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVX_MINGW_TRIPLET}-windres)

# The libraries built by scripts/build-windows-deps. The value comes from the
# command line or the environment; try_compile projects get it passed on.
if(NOT KVX_WINDOWS_DEPS AND DEFINED ENV{KVX_WINDOWS_DEPS})
  set(KVX_WINDOWS_DEPS "$ENV{KVX_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVX_WINDOWS_DEPS)

# Headers and libraries come only from the MinGW runtime and the prefix,
# never from the build machine's /usr; programs (compilers, pkg-config) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_TRIPLET} ${KVX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the prefix's .pc files.
if(KVX_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${KVX_WINDOWS_DEPS}/lib/pkgconfig:${KVX_WINDOWS_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs are linked statically (libstdc++, libgcc, winpthread and the
# prefix's libraries), so an .exe runs without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every program built here (tests, their discovery, tools run at build time)
# runs under wine64 in a private prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine")

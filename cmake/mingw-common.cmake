# Cross-compiling for Windows with Debian's MinGW-w64, POSIX thread flavour
# (the one whose libstdc++ has std::thread). Included by the two toolchain
# files beside it, which set MINGW_HOST.
#
# TOLLABY_WX_PREFIX: where wxWidgets for this host is installed
# (scripts/windows builds it); FindwxWidgets runs that prefix's wx-config.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_HOST} ${TOLLABY_WX_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLLABY_WX_PREFIX)

# No MinGW runtime DLLs to ship beside the program, and no symbols in what
# ships. Hardening said here rather than left to the linker's defaults, which
# Debian's MinGW binutils has changed before: address space layout
# randomisation, no execution of data, no compatibility paging on terminal
# servers; a stack protector (libssp, linked statically) and checked string
# functions for our code. No link time stamp, so that the same sources give
# the same file.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -Wl,--dynamicbase,--nxcompat,--tsaware,--no-insert-timestamp ${MINGW_EXTRA_LINKER_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O3 -DNDEBUG -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O3 -DNDEBUG -D_FORTIFY_SOURCE=2")

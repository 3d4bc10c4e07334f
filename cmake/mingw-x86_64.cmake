# 64-bit Windows: the same sources, runnable here under wine64 where the
# machine has it.
set(MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
# Randomise addresses across the whole 64-bit space.
set(MINGW_EXTRA_LINKER_FLAGS "-Wl,--high-entropy-va")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

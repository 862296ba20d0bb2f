# toolchain.cmake - cross-builds for 64-bit desktop Win32 with Debian's mingw-w64 (x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NOXAVELT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NOXAVELT_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${NOXAVELT_MINGW}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${NOXAVELT_MINGW})
# Tools (the resource compiler) come from the build machine; libraries and headers from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# armel.cmake - cross-builds the simulated device and its programs for 32-bit ARMv5TE (Debian's armel,
# arm-linux-gnueabi) and runs them under qemu-arm as an XScale (PXA270).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# Thumb code, as small programs for these processors are built: ARMv5TE runs it natively and
# interworks with the ARM-mode C library; it keeps the manager within its size.
set(CMAKE_C_FLAGS_INIT -mthumb)
set(CMAKE_CXX_FLAGS_INIT -mthumb)

# The armel libraries (tools/arm-sysroot, laid out again whenever its list of packages changed):
# the compiler's sysroot, and the prefix qemu-arm finds the dynamic loader and the libraries under.
set(NOXAVELT_ARM_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/arm-sysroot)
cmake_path(NORMAL_PATH NOXAVELT_ARM_SYSROOT)
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../../tools/arm-sysroot ${NOXAVELT_ARM_SYSROOT}
                RESULT_VARIABLE laid_out)
if(NOT laid_out EQUAL 0)
  message(FATAL_ERROR "tools/arm-sysroot could not lay out ${NOXAVELT_ARM_SYSROOT}")
endif()
set(CMAKE_SYSROOT ${NOXAVELT_ARM_SYSROOT})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${NOXAVELT_ARM_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${NOXAVELT_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${NOXAVELT_ARM_SYSROOT}/usr/share/pkgconfig)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu pxa270 -L ${NOXAVELT_ARM_SYSROOT})

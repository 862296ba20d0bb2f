# kernel_only.cmake - fails when a program's link holds a layer above the kernel: the window
# system, the shell, the terminal's screen, or the screen library; or when it loads the audio
# libraries at start (they are loaded when a sound is first heard); with -DC_LIBRARY_ONLY=ON, when
# it loads a library beside the C library's. Run: cmake -DPROGRAM=... -P
# A cross build passes its own -DNM=... and -DREADELF=...: the libraries are then those the
# program names (readelf's NEEDED), as the build machine's ldd cannot load it.
find_program(NM nm REQUIRED)
if(READELF)
  execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf ${PROGRAM} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" libraries "${dynamic}")
  string(REGEX MATCHALL "\\[[^]]+\\]" named "${libraries}")
  list(FILTER named EXCLUDE REGEX "^\\[ld-linux") # the dynamic loader, the C library's own
  if(C_LIBRARY_ONLY AND NOT named STREQUAL "[libc.so.6]")
    message(FATAL_ERROR "${PROGRAM} names ${named}: more than the C library")
  endif()
else()
  find_program(LDD ldd)
endif()
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm ${PROGRAM} failed")
endif()
foreach(marker CreateWindowExW DialogBoxParamW SHCreateMenuBar LoadStringW "host::screen::" attachScreen initscr)
  string(FIND "${symbols}" "${marker}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} links ${marker}: a layer above the kernel")
  endif()
endforeach()
if(LDD)
  execute_process(COMMAND ${LDD} ${PROGRAM} OUTPUT_VARIABLE libraries)
endif()
if(LDD OR READELF)
  # No screen or audio library; with C_LIBRARY_ONLY (builds without sanitizers, which bring
  # their own run-times), no C++ or maths run-time either.
  set(unwanted ncurses tinfo asound sndfile)
  if(C_LIBRARY_ONLY)
    list(APPEND unwanted libstdc++ libgcc_s libm.)
  endif()
  foreach(library ${unwanted})
    string(FIND "${libraries}" "${library}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${PROGRAM} loads ${library} at start")
    endif()
  endforeach()
endif()
message(STATUS "${PROGRAM}: the kernel alone")

# kernel_only.cmake - fails when a program's link holds a layer above the kernel: the window
# system, the shell, the terminal's screen, or the screen library; or when it loads the audio
# libraries at start (they are loaded when a sound is first heard); with -DC_LIBRARY_ONLY=ON, when
# it loads a library beside the C library's. Run: cmake -DPROGRAM=... -P
find_program(NM nm REQUIRED)
find_program(LDD ldd)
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

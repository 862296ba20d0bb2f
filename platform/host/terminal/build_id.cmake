# build_id.cmake - writes build_id.h, the text of pocketpc --version, when it changed.
cmake_policy(VERSION 3.25)
execute_process(COMMAND git -C ${SOURCE} describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
  set(commit "unknown commit")
endif()
string(REPLACE " " ";" words "${DESCRIPTION}")
list(REMOVE_ITEM words "") # a build without a build type
list(POP_FRONT words version)
list(JOIN words " " how)
set(text "#define NOXAVELT_BUILD \"${version} (${commit}, ${how})\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()

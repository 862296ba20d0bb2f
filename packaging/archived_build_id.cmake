# archived_build_id.cmake - fails unless pocketpc --version names the commit in a tree from git archive, and "release" in a tree without git.
execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD OUTPUT_VARIABLE head RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed)
  message(STATUS "the sources are not a git checkout: no archive to make")
  return()
endif()
string(SUBSTRING "${head}" 0 12 head)
# git must not find the repository above the trees.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK})
file(REMOVE_RECURSE ${WORK}/archived ${WORK}/copied)
file(MAKE_DIRECTORY ${WORK}/archived ${WORK}/copied/platform/host/terminal)
execute_process(COMMAND git -C ${SOURCE} archive --format=tar -o ${WORK}/source.tar HEAD COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/source.tar WORKING_DIRECTORY ${WORK}/archived
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${SOURCE}/platform/host/terminal/source_commit.txt DESTINATION ${WORK}/copied/platform/host/terminal)
foreach(tree expected IN ZIP_LISTS "archived;copied" "${head};release")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}/${tree} -DOUTPUT=${WORK}/${tree}.h
                          "-DDESCRIPTION=1.1 Release GNU 12.2.0" -P ${SOURCE}/platform/host/terminal/build_id.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${WORK}/${tree}.h text)
  if(NOT text STREQUAL "#define NOXAVELT_BUILD \"1.1 (${expected}, Release GNU 12.2.0)\"\n")
    message(FATAL_ERROR "${tree} tree: ${text}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/archived ${WORK}/copied ${WORK}/source.tar)

# compile_rc.cmake - runs the resource compiler on one script and removes its output when it fails.
#
# cmake -DRC=<llvm-rc> -DINPUT=<script.rc> -DOUTPUT=<file.res> -P compile_rc.cmake
# The compiler leaves a partial output file behind on an error; deleting it keeps a later build
# from taking that file for an up-to-date one. The script's path follows "--": on a Unix host an
# absolute path such as /check/... would otherwise be read as the /C option.
get_filename_component(folder "${INPUT}" DIRECTORY)
execute_process(
  COMMAND "${RC}" /C 65001 /I "${folder}" /FO "${OUTPUT}" -- "${INPUT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "resource compiler failed on ${INPUT}")
endif()

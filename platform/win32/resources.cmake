# resources.cmake - on a Win32 build, the compiled resource files become COFF objects: the French one linked into NoxaVeltUI.exe, the English one into a real english.dll.
#
# Included by interface/resources/CMakeLists.txt once both scripts have their .res rules, so the
# very files the host build embeds are the ones linked here.
get_filename_component(mingw_bin "${CMAKE_CXX_COMPILER}" DIRECTORY)
string(REGEX REPLACE "g\\+\\+$" "windres" windres_name "${CMAKE_CXX_COMPILER}")
get_filename_component(windres_name "${windres_name}" NAME)
find_program(NOXAVELT_WINDRES NAMES ${windres_name} windres HINTS ${mingw_bin} REQUIRED)

foreach(lang fr en)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/noxavelt_${lang}.res)
  set(coff_${lang} ${CMAKE_CURRENT_BINARY_DIR}/noxavelt_${lang}.res.obj)
  add_custom_command(
    OUTPUT ${coff_${lang}}
    COMMAND ${NOXAVELT_WINDRES} -J res -O coff -i ${res} -o ${coff_${lang}}
    DEPENDS ${res}
    COMMENT "Converting noxavelt_${lang}.res to a COFF object"
    VERBATIM)
endforeach()

# The program module's resources: the object goes on the link line of whatever links this.
add_custom_target(noxavelt_resources_fr_coff DEPENDS ${coff_fr})
add_library(noxavelt_resources_fr INTERFACE)
target_link_libraries(noxavelt_resources_fr INTERFACE noxavelt_resource_ids ${coff_fr})
add_dependencies(noxavelt_resources_fr noxavelt_resources_fr_coff)

# The English satellite: a module with resources only, and no entry point.
add_library(english_dll SHARED ${coff_en})
set_source_files_properties(${coff_en} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
set_target_properties(english_dll PROPERTIES
  OUTPUT_NAME english PREFIX "" SUFFIX ".dll" LINKER_LANGUAGE C
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/device
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/device)
target_link_options(english_dll PRIVATE -nostdlib -Wl,-e,0)

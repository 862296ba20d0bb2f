# embed_res.cmake - writes a C++ source that carries a compiled resource file's bytes.
#
# cmake -DINPUT=<file.res> -DOUTPUT=<file.cpp> -DKIND=program|module -P embed_res.cmake
# program: the bytes register themselves as the program module's resources before main().
# module:  the bytes are exported as pocketpc_resources / pocketpc_resources_size, which the
#          module loader looks up in a satellite library.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)

if(KIND STREQUAL "program")
  set(text "// ${name}.cpp - generated from ${name}: the program module's compiled resources.
#include \"module.h\"

namespace {

alignas(4) const unsigned char resources[${size}] = {
    ${bytes}
};

struct Register {
    Register() { host::registerProgramResources(resources, sizeof resources); }
} registerResources;

} // namespace
")
else()
  set(text "// ${name}.cpp - generated from ${name}: the compiled resources of a satellite module.
extern \"C\" {

__attribute__((visibility(\"default\"), aligned(4))) extern const unsigned char
    pocketpc_resources[${size}] = {
    ${bytes}
};

__attribute__((visibility(\"default\"))) extern const unsigned long pocketpc_resources_size =
    sizeof pocketpc_resources;

}
")
endif()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# One static library per folder of the launcher. A library sees its own
# folder's headers, and through its link dependencies those of the folders it
# may use, each as "folder/header.h". The source root is on no include path of
# these libraries, so an include that runs up the layers does not compile:
# each library's include root holds a link to its own folder only.
set(ONEFILE_LAYER_INCLUDE_ROOT "${CMAKE_BINARY_DIR}/layers")

# onefile_layer(NAME SOURCES...): the library of folder NAME. Its headers are
# reachable by whatever links it; its dependencies are named with
# target_link_libraries(NAME PRIVATE ...), so that they reach no further,
# except those whose headers its own header includes (PUBLIC).
function(onefile_layer name)
    add_library(${name} STATIC ${ARGN})
    # Small rather than fast: the time goes to zstd (built -O2) and the
    # system, and every byte of the launcher is in every executable. Built
    # for link-time optimisation: the stub's link sees the layers as one
    # program, and small procedures that a layer offers another go into
    # their callers.
    target_compile_options(${name} PRIVATE ${ONEFILE_WARNINGS} -Os)
    set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    set(root "${ONEFILE_LAYER_INCLUDE_ROOT}/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${name}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${name} PUBLIC "${root}")
endfunction()

# The format at the bottom: the attached data's layout and frame settings,
# plain C++ that the launcher's layers, the packer and every test share.
# Headers only; it sees nothing of the project.
add_library(format INTERFACE)
file(MAKE_DIRECTORY "${ONEFILE_LAYER_INCLUDE_ROOT}/format")
file(CREATE_LINK "${CMAKE_SOURCE_DIR}/format" "${ONEFILE_LAYER_INCLUDE_ROOT}/format/format" SYMBOLIC)
target_include_directories(format INTERFACE "${ONEFILE_LAYER_INCLUDE_ROOT}/format")

# Every layer, from the driver down, in the order a linker wants them.
set(ONEFILE_LAYERS launcher splash child payload target pathspec diagnostics)

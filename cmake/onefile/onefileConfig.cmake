# find_package(onefile): the packer as the imported executable onefile::onefile
# and the function onefile_add_executable() (onefile_add_executable.cmake).
#
# The packer runs on the build host, whatever the project targets, so it is
# named by its place relative to this file and never searched for: a
# toolchain file's CMAKE_FIND_ROOT_PATH, which confines the searches of a
# cross build to the target's files, does not apply to it. Two layouts hold
# this file: an installed prefix (bin/onefile, lib/onefile/, and this file in
# lib/cmake/onefile/) and the Windows zip (onefile.exe with its support files
# at the top, this file in lib/cmake/onefile/).
if(CMAKE_VERSION VERSION_LESS 3.21)
    set(onefile_FOUND FALSE)
    set(onefile_NOT_FOUND_MESSAGE "onefile_add_executable needs CMake 3.21 or later")
    return()
endif()

get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
    set(_onefile_program "${_onefile_prefix}/onefile.exe")
    set(_onefile_support "${_onefile_prefix}")
else()
    set(_onefile_program "${_onefile_prefix}/bin/onefile")
    set(_onefile_support "${_onefile_prefix}/lib/onefile")
endif()

if(NOT EXISTS "${_onefile_program}")
    set(onefile_FOUND FALSE)
    set(onefile_NOT_FOUND_MESSAGE "the packer is not at ${_onefile_program}")
else()
    if(NOT TARGET onefile::onefile)
        add_executable(onefile::onefile IMPORTED)
        # What every pack reads besides the packer: an executable depends on
        # them as much as on the packer itself.
        set_target_properties(onefile::onefile PROPERTIES
            IMPORTED_LOCATION "${_onefile_program}"
            ONEFILE_SUPPORT_FILES
                "${_onefile_support}/launcher_stub.exe;${_onefile_support}/launcher.manifest;${_onefile_support}/default.ico")
    endif()
    include("${CMAKE_CURRENT_LIST_DIR}/onefile_add_executable.cmake")
endif()
unset(_onefile_prefix)
unset(_onefile_program)
unset(_onefile_support)

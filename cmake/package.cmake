# The CMake package (cmake/onefile/): find_package(onefile) gives the packer
# as onefile::onefile and the function onefile_add_executable(). Both trees
# lay it out in the output folder, where it finds bin/ and lib/onefile/ as it
# finds them in an installed prefix: the examples use it from there, the host
# tree installs it beside the packer, and the cross tree copies it into the
# folder that the Windows zip holds.
include(CMakePackageConfigHelpers)
set(ONEFILE_PACKAGE_DIR "${ONEFILE_OUTPUT_DIR}/lib/cmake/onefile")
set(ONEFILE_PACKAGE_FILES)
foreach(file onefileConfig.cmake onefile_add_executable.cmake onefile_pack_step.cmake)
    configure_file("${CMAKE_SOURCE_DIR}/cmake/onefile/${file}" "${ONEFILE_PACKAGE_DIR}/${file}" COPYONLY)
    list(APPEND ONEFILE_PACKAGE_FILES "${ONEFILE_PACKAGE_DIR}/${file}")
endforeach()
# The packer runs on the build host, so the package suits a project of any
# architecture.
write_basic_package_version_file("${ONEFILE_PACKAGE_DIR}/onefileConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
list(APPEND ONEFILE_PACKAGE_FILES "${ONEFILE_PACKAGE_DIR}/onefileConfigVersion.cmake")

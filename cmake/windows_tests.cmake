# Windows test programs: GoogleTest built for the target from Debian's source,
# run by ctest under Wine in the project's private prefix.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

set(ONEFILE_WINEPREFIX "${ONEFILE_OUTPUT_DIR}/wineprefix")
set(wine_stamp "${ONEFILE_WINEPREFIX}/.onefile-ready")
add_custom_command(
    OUTPUT "${wine_stamp}"
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/make-wineprefix.sh" "${ONEFILE_WINEPREFIX}"
    DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make-wineprefix.sh"
    COMMENT "Creating the Wine prefix")
add_custom_target(wineprefix ALL DEPENDS "${wine_stamp}")

# Every Windows program that ctest starts runs under Wine with these settings.
set(ONEFILE_WINE env "WINEPREFIX=${ONEFILE_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ONEFILE_WINE})

# onefile_windows_test(NAME SOURCES...): a GoogleTest program for Windows that
# links every layer of the launcher, registered with ctest.
function(onefile_windows_test name)
    add_executable(${name} ${ARGN} "${CMAKE_SOURCE_DIR}/tests/windows/support/test_main.cpp")
    target_compile_options(${name} PRIVATE ${ONEFILE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ONEFILE_LAYERS} zstd_decoder gtest)
    target_link_options(${name} PRIVATE -static -municode)
    add_test(NAME ${name} COMMAND ${name})
endfunction()

# write_if_changed(PATH CONTENT): writes the file only when its content
# differs, so that configuring again leaves what is built from it (headers,
# forged launchers, packed fixtures) up to date.
function(write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" written)
        if(written STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

# onefile_add_executable(<name>
#     MAIN <target>                 # a SHARED library exporting run_code, or an executable
#     [FILES <file>...]             # carried beside the main module
#     [DIRECTORIES <dir>...]        # each carried with its tree
#     [RUNTIME_DLLS]                # also carry $<TARGET_RUNTIME_DLLS:MAIN>
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <text>] [ICON <file.ico>]
#     [CONSOLE] [CACHE [TARGET_DIR <template>]] [LEVEL <n>]
#     [OUTPUT_NAME <name>])
#
# Adds the custom target <name>, built by default, that stages the
# application folder in the build tree and packs it into <OUTPUT_NAME>.exe
# (<name>.exe by default) with onefile::onefile. The executable lands where
# an add_executable() of this directory would put its own
# (CMAKE_RUNTIME_OUTPUT_DIRECTORY, else the current binary folder, and with a
# generator of several configurations a folder of each one's name below it);
# its path is the target's property ONEFILE_OUTPUT, and the staged folder's
# ONEFILE_APP_DIR, both with $<CONFIG> in them where each configuration has
# its own. Relative FILES, DIRECTORIES and ICON are the current
# source folder's; all three may be generator expressions
# ($<TARGET_FILE:plugin>). The other options are the packer's, one to one.
#
# The executable is packed again when MAIN, a file, a file below one of the
# directories (changed, added or removed), the icon, the packer or its
# support files, or the arguments change, and only then.
cmake_policy(PUSH)
cmake_policy(VERSION 3.21...3.25)

# Sets variable to the paths, a relative one taken in the current source
# folder; one that begins with a generator expression is left to evaluate.
function(_onefile_source_paths variable)
    set(paths)
    foreach(path IN LISTS ARGN)
        if(NOT path MATCHES "^\\$<")
            get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
        list(APPEND paths "${path}")
    endforeach()
    set(${variable} ${paths} PARENT_SCOPE)
endfunction()

function(onefile_add_executable name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUNTIME_DLLS;CONSOLE;CACHE"
                          "MAIN;COMPANY;PRODUCT;VERSION;ICON;TARGET_DIR;LEVEL;OUTPUT_NAME" "FILES;DIRECTORIES")
    # An empty list of files or directories is no mistake; an option without its value is.
    set(missing_values ${arg_KEYWORDS_MISSING_VALUES})
    list(REMOVE_ITEM missing_values FILES DIRECTORIES)
    set(problem)
    if(arg_UNPARSED_ARGUMENTS)
        set(problem "unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    elseif(missing_values)
        set(problem "no value given to ${missing_values}")
    elseif(NOT TARGET onefile::onefile)
        set(problem "no onefile::onefile here; call find_package(onefile) first")
    elseif(NOT arg_MAIN)
        set(problem "MAIN <target> is required")
    elseif(NOT TARGET "${arg_MAIN}")
        set(problem "MAIN ${arg_MAIN} is not a target")
    elseif(DEFINED arg_TARGET_DIR AND NOT arg_CACHE)
        set(problem "TARGET_DIR goes with CACHE")
    else()
        get_target_property(main_type "${arg_MAIN}" TYPE)
        if(NOT main_type MATCHES "^(SHARED_LIBRARY|EXECUTABLE)$")
            set(problem "MAIN ${arg_MAIN} is a ${main_type}, neither a SHARED library nor an executable")
        endif()
    endif()
    if(problem)
        message(FATAL_ERROR "onefile_add_executable(${name}): ${problem}")
    endif()

    set(output_name "${name}")
    if(DEFINED arg_OUTPUT_NAME)
        set(output_name "${arg_OUTPUT_NAME}")
    endif()
    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
        set(output_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    endif()
    # A generator of several configurations keeps their files apart, in a
    # folder of each one's name, unless the output folder names it already.
    set(work "${CMAKE_CURRENT_BINARY_DIR}/onefile/${name}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        string(APPEND work "/$<CONFIG>")
        if(NOT output_dir MATCHES "\\$<")
            string(APPEND output_dir "/$<CONFIG>")
        endif()
    endif()
    set(output "${output_dir}/${output_name}.exe")
    set(app "${work}/app")

    _onefile_source_paths(files ${arg_FILES})
    _onefile_source_paths(directories ${arg_DIRECTORIES})
    _onefile_source_paths(icon ${arg_ICON})
    if(arg_RUNTIME_DLLS)
        list(APPEND files "$<TARGET_RUNTIME_DLLS:${arg_MAIN}>")
    endif()

    # The packer names the main module: the staged folder's top level may
    # hold other DLLs that export run_code.
    set(options --main "$<TARGET_FILE_NAME:${arg_MAIN}>")
    foreach(option IN ITEMS COMPANY PRODUCT VERSION LEVEL)
        if(DEFINED arg_${option})
            string(TOLOWER "--${option}" flag)
            list(APPEND options ${flag} "${arg_${option}}")
        endif()
    endforeach()
    if(icon)
        list(APPEND options --icon "${icon}")
    endif()
    if(arg_CONSOLE)
        list(APPEND options --console)
    endif()
    if(arg_CACHE)
        list(APPEND options --cache)
    endif()
    if(DEFINED arg_TARGET_DIR)
        list(APPEND options --target-dir "${arg_TARGET_DIR}")
    endif()
    # The build says what it packs; warnings still show.
    list(APPEND options -q)

    # The step's whole command line, which holds every input: a build tool
    # runs the step again when it changes (a file dropped from FILES, an
    # option), as CMake's Makefiles, Ninja and MSBuild compare a command with
    # the one that last ran. A target named in it ($<TARGET_FILE:dep> in
    # FILES) is built before the step runs; DEPENDS below makes its file an
    # input of the pack.
    set(step_arguments "$<TARGET_FILE:onefile::onefile>" "${app}" "${output}" "${work}/pack.d"
        MAIN "$<TARGET_FILE:${arg_MAIN}>" FILES ${files} DIRECTORIES ${directories} OPTIONS ${options})
    get_target_property(support onefile::onefile ONEFILE_SUPPORT_FILES)
    set(step "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/onefile_pack_step.cmake")
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -P "${step}" -- ${step_arguments}
        DEPENDS ${arg_MAIN} "$<TARGET_FILE:${arg_MAIN}>" ${files} ${directories} ${icon}
                "$<TARGET_FILE:onefile::onefile>" ${support} "${step}"
        # The files below the directories, which the step lists as it stages them.
        DEPFILE "${work}/pack.d"
        COMMENT "Packing ${output_name}.exe"
        COMMAND_EXPAND_LISTS VERBATIM)
    # The executable as the target's source rather than in its DEPENDS, where
    # a path <dir>/<x>.exe would be taken for the target <x> when that one's
    # file lies in <dir> too (app.dll beside app.exe).
    add_custom_target(${name} ALL SOURCES "${output}")
    set_target_properties(${name} PROPERTIES ONEFILE_OUTPUT "${output}" ONEFILE_APP_DIR "${app}")
endfunction()

cmake_policy(POP)

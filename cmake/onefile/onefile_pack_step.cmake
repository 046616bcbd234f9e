# The build step of onefile_add_executable(): stages the application folder
# and packs it.
#
#   cmake -P onefile_pack_step.cmake -- PACKER APP_DIR OUTPUT DEPFILE MAIN <file>
#         FILES <file>... DIRECTORIES <dir>... OPTIONS <packer option>...
#
# APP_DIR is removed and made again on every pack, so that nothing dropped
# from the inputs lingers in it. Files are copied with their content, a link
# included; a directory is copied with its tree as it is, links inside it as
# links, for the packer to follow or refuse as it would in the source.
# DEPFILE then names every folder and file below the directories for the
# build tool: a file changed there, or a file added or removed (which changes
# its folder's time), makes the next build pack again.
cmake_policy(VERSION 3.21...3.25)

math(EXPR last "${CMAKE_ARGC} - 1")
set(arguments)
set(after_separator FALSE)
foreach(index RANGE ${last})
    if(after_separator)
        list(APPEND arguments "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} STREQUAL "--")
        set(after_separator TRUE)
    endif()
endforeach()
list(POP_FRONT arguments packer app output depfile)
# The option texts come last and may be anything, a keyword included; every
# path before them is absolute, so the first OPTIONS is the keyword.
list(FIND arguments OPTIONS options_at)
list(SUBLIST arguments 0 ${options_at} inputs)
math(EXPR options_at "${options_at} + 1")
list(SUBLIST arguments ${options_at} -1 options)
cmake_parse_arguments(step "" "MAIN" "FILES;DIRECTORIES" ${inputs})

# Each input at the folder's top under its own name: one file named twice is
# carried once, two inputs of one name are an error rather than one hiding
# the other.
list(REMOVE_DUPLICATES step_FILES)
list(REMOVE_ITEM step_FILES "${step_MAIN}")
set(directories)
foreach(directory IN LISTS step_DIRECTORIES)
    string(REGEX REPLACE "(.)/+$" "\\1" directory "${directory}")
    list(APPEND directories "${directory}")
endforeach()
set(names)
foreach(path IN LISTS step_MAIN step_FILES directories)
    get_filename_component(name "${path}" NAME)
    if(name IN_LIST names)
        message(FATAL_ERROR "two inputs of ${output} have the name ${name}; one would replace the other in ${app}")
    endif()
    list(APPEND names "${name}")
endforeach()

file(REMOVE_RECURSE "${app}")
file(MAKE_DIRECTORY "${app}")
foreach(file IN LISTS step_MAIN step_FILES)
    get_filename_component(name "${file}" NAME)
    file(COPY_FILE "${file}" "${app}/${name}")
endforeach()
set(dependencies)
foreach(directory IN LISTS directories)
    get_filename_component(name "${directory}" NAME)
    # A directory that is itself a link is copied as the folder it leads
    # to, under its own name.
    file(REAL_PATH "${directory}" tree)
    file(COPY "${tree}/" DESTINATION "${app}/${name}" NO_SOURCE_PERMISSIONS)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${directory}/*")
    list(APPEND dependencies "${directory}" ${entries})
endforeach()

# A path in make's escapes, which every build tool's depfile reader takes.
function(escape_for_depfile variable path)
    string(REPLACE "$" "$$" path "${path}")
    string(REPLACE "#" "\\#" path "${path}")
    string(REPLACE " " "\\ " path "${path}")
    set(${variable} "${path}" PARENT_SCOPE)
endfunction()
escape_for_depfile(text "${output}")
string(APPEND text ":")
foreach(path IN LISTS dependencies)
    escape_for_depfile(path "${path}")
    string(APPEND text " \\\n  ${path}")
endforeach()
file(WRITE "${depfile}" "${text}\n")

get_filename_component(output_dir "${output}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
execute_process(COMMAND "${packer}" pack "${app}" -o "${output}" ${options} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing ${output} failed (${status}); the packer said why above")
endif()

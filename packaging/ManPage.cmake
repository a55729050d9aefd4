# Makes a gzipped manual page from a program's --help with help2man; run as cmake -P with
#   PROGRAM      the built program
#   NAME         its installed name, shown in the page's usage lines
#   DESCRIPTION  the one line of the NAME section
#   VERSION      the version in the page's footer
#   SUBCOMMANDS  commands whose own --help makes a COMMANDS section (may be empty)
#   INCLUDE      help2man include file with the sections --help does not give
#   HELP2MAN, GZIP, OUTPUT (NAME.1.gz)
cmake_minimum_required(VERSION 3.25)

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
set(include "${page}.h2m")

set(commands "")
if(SUBCOMMANDS)
    string(APPEND commands "[COMMANDS]\n")
    foreach(command IN LISTS SUBCOMMANDS)
        execute_process(COMMAND "${PROGRAM}" ${command} --help
            OUTPUT_VARIABLE help RESULT_VARIABLE code)
        if(NOT code EQUAL 0 OR help STREQUAL "")
            message(FATAL_ERROR "${NAME} ${command} --help failed (${code})")
        endif()
        # Shown as it prints: escape roff's backslash and its control characters at line starts.
        string(REPLACE "\\" "\\e" help "${help}")
        set(help "\n${help}")
        string(REPLACE "\n." "\n\\&." help "${help}")
        string(REPLACE "\n'" "\n\\&'" help "${help}")
        string(SUBSTRING "${help}" 1 -1 help)
        string(APPEND commands ".SS ${command}\n.nf\n${help}\n.fi\n")
    endforeach()
endif()
file(READ "${INCLUDE}" extra)
file(WRITE "${include}" "${commands}${extra}")

# Run by name from its own folder, so the page shows "NAME", not the build path.
get_filename_component(dir "${PROGRAM}" DIRECTORY)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${dir}:$ENV{PATH}"
        "${HELP2MAN}" --no-info --section=1 "--version-string=${VERSION}"
        "--name=${DESCRIPTION}" "--include=${include}" "--output=${page}" "${NAME}"
    RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${NAME} (${code})")
endif()
execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${page}")
endif()

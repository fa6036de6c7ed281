# Configuring the updater from its source tree, run by CTest as the test "configure": without an
# update key it is refused unless unsigned on purpose, with a message that names both ways out,
# and each key of a comma-separated list is checked. Each case configures into a scratch build
# directory of its own under SCRATCH_DIR.
#   cmake -DSOURCE_DIR=<source tree> -DSCRATCH_DIR=<dir> -P checkconfigure.cmake

# A key of the right shape.
set(valid "L/MM6L9/hl9brEe79Vj+uYGmgFw8MwJC2PxQIBiK8FA=")

# expect_refusal(<case> EXPECT <text>... [ARGS <cmake argument>...]): configuring with the
# arguments fails, and its output holds each text (CMake wraps long messages, so white space is
# compared collapsed).
function(expect_refusal case)
    cmake_parse_arguments(ARG "" "" "EXPECT;ARGS" ${ARGN})
    string(MAKE_C_IDENTIFIER "${case}" directory)
    set(build "${SCRATCH_DIR}/${directory}")
    file(REMOVE_RECURSE "${build}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G Ninja ${ARG_ARGS}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(REMOVE_RECURSE "${build}")
    if(result EQUAL 0)
        message(FATAL_ERROR "${case}: configuring succeeded:\n${output}")
    endif()
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    foreach(text IN LISTS ARG_EXPECT)
        string(FIND "${flat}" "${text}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${case}: the refusal does not say \"${text}\":\n${output}")
        endif()
    endforeach()
    message(STATUS "${case}: refused as expected")
endfunction()

set(waysOut "VORN_UPDATE_PUBKEY is not set" "-DVORN_UPDATE_PUBKEY=<base64 key>"
            "update servers that do not sign their packages yet" "-DVORN_ALLOW_UNSIGNED=ON")
expect_refusal("no key" EXPECT ${waysOut})
expect_refusal("empty key, unsigned not allowed" EXPECT ${waysOut}
               ARGS -DVORN_UPDATE_PUBKEY= -DVORN_ALLOW_UNSIGNED=OFF)
expect_refusal("one malformed key"
               EXPECT "key 1 of the comma-separated list, \"AAAA\", is not the base64 text"
               ARGS -DVORN_UPDATE_PUBKEY=AAAA)
expect_refusal("second of two keys malformed"
               EXPECT "key 2 of the comma-separated list, \"${valid}x\", is not the base64 text"
               ARGS "-DVORN_UPDATE_PUBKEY=${valid},${valid}x")
expect_refusal("trailing comma"
               EXPECT "key 2 of the comma-separated list, \"\", is not the base64 text"
               ARGS "-DVORN_UPDATE_PUBKEY=${valid},")
expect_refusal("blank after a comma"
               EXPECT "key 2 of the comma-separated list, \" ${valid}\", is not the base64 text"
               ARGS "-DVORN_UPDATE_PUBKEY=${valid}, ${valid}")

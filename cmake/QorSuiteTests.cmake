# Run at test time (cmake -P) by the include file that qor_test writes: lists the test suites of
# one GoogleTest executable and writes one CTest entry per run of up to QOR_PER_ENTRY suites (in
# listing order; 8 when unset), so that many tests share one process: start-up under the
# sanitizers costs more than most suites. An entry is named after its suites, joined by ",".
# Inputs: QOR_EXE, QOR_NAME, QOR_WORKDIR, QOR_CTEST_FILE, QOR_ENV (a list of VAR=value joined by
# "|", may be empty), QOR_PER_ENTRY.

string(REPLACE "|" ";" QOR_ENV "${QOR_ENV}")

set(launcher "")
if(QOR_ENV)
    set(launcher env ${QOR_ENV})
endif()

execute_process(
    COMMAND ${launcher} "${QOR_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${QOR_WORKDIR}"
    TIMEOUT 120
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_err)

set(script "")
if(NOT rc EQUAL 0)
    # The listing failed: one entry that runs it again, so the failure shows in the report.
    string(APPEND script
        "add_test([=[${QOR_NAME}:listing]=] ${launcher} [=[${QOR_EXE}]=] --gtest_list_tests)\n"
        "set_tests_properties([=[${QOR_NAME}:listing]=] PROPERTIES WORKING_DIRECTORY [=[${QOR_WORKDIR}]=])\n")
else()
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    foreach(line IN LISTS lines)
        # Suite lines start in column 0 and end with "." (a comment may follow).
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
                continue()
            endif()
            list(APPEND suites "${suite}")
        endif()
    endforeach()
    set(per_entry 8)
    if(QOR_PER_ENTRY GREATER 0)
        set(per_entry ${QOR_PER_ENTRY})
    endif()
    list(LENGTH suites count)
    set(first 0)
    while(first LESS count)
        math(EXPR last "${first} + ${per_entry} - 1")
        if(last GREATER_EQUAL count)
            math(EXPR last "${count} - 1")
        endif()
        set(names "")
        set(filter "")
        foreach(i RANGE ${first} ${last})
            list(GET suites ${i} suite)
            list(APPEND names "${suite}")
            list(APPEND filter "${suite}.*")
        endforeach()
        string(REPLACE ";" "," names "${names}")
        string(REPLACE ";" ":" filter "${filter}")
        set(entry "${QOR_NAME}:${names}")
        string(APPEND script
            "add_test([=[${entry}]=] ${launcher} [=[${QOR_EXE}]=] [=[--gtest_filter=${filter}]=])\n"
            "set_tests_properties([=[${entry}]=] PROPERTIES WORKING_DIRECTORY [=[${QOR_WORKDIR}]=])\n")
        math(EXPR first "${last} + 1")
    endwhile()
endif()
file(WRITE "${QOR_CTEST_FILE}" "${script}")

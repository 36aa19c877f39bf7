# Run at test time (cmake -P) by the include file that qor_test writes: lists the test suites of
# one GoogleTest executable and writes one CTest entry per run of up to QOR_PER_ENTRY suites (in
# listing order; 8 when unset), so that many tests share one process: start-up under the
# sanitizers costs more than most suites. An entry is named after its suites, joined by ",". A
# suite of more than 16 tests is split into entries of its own of up to 16 tests each, named
# "<suite>[k/n]", so that no single process holds a long suite and the parts run side by side.
# Inputs: QOR_EXE, QOR_NAME, QOR_WORKDIR, QOR_CTEST_FILE, QOR_ENV (a list of VAR=value joined by
# "|", may be empty), QOR_PER_ENTRY.

string(REPLACE "|" ";" QOR_ENV "${QOR_ENV}")

set(launcher "")
if(QOR_ENV)
    set(launcher env ${QOR_ENV})
endif()

# Entries that share a temporary folder of their own (TMPDIR in the environment) may count or
# clear what is in it: they take turns.
set(properties "WORKING_DIRECTORY [=[${QOR_WORKDIR}]=]")
foreach(variable IN LISTS QOR_ENV)
    if(variable MATCHES "^TMPDIR=(.+)$")
        string(APPEND properties " RESOURCE_LOCK [=[${CMAKE_MATCH_1}]=]")
    endif()
endforeach()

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
    set(suite "")
    foreach(line IN LISTS lines)
        # Suite lines start in column 0 and end with "." (a comment may follow); test lines are
        # indented (a comment may follow too).
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
                set(suite "")
                continue()
            endif()
            list(APPEND suites "${suite}")
            string(MAKE_C_IDENTIFIER "${suite}" key)
            set(tests_${key} "")
        elseif(suite AND line MATCHES "^  ([^ #]+)")
            set(test "${CMAKE_MATCH_1}")
            if(NOT test MATCHES "^DISABLED_")
                list(APPEND tests_${key} "${test}")
            endif()
        endif()
    endforeach()
    set(per_entry 8)
    if(QOR_PER_ENTRY GREATER 0)
        set(per_entry ${QOR_PER_ENTRY})
    endif()
    set(per_part 16)

    # One CTest entry named <name> that runs <filter>.
    macro(qor_add_entry name filter)
        set(entry "${QOR_NAME}:${name}")
        string(APPEND script
            "add_test([=[${entry}]=] ${launcher} [=[${QOR_EXE}]=] [=[--gtest_filter=${filter}]=])\n"
            "set_tests_properties([=[${entry}]=] PROPERTIES ${properties})\n")
    endmacro()

    set(names "")
    set(filter "")
    set(grouped 0)
    foreach(suite IN LISTS suites)
        string(MAKE_C_IDENTIFIER "${suite}" key)
        list(LENGTH tests_${key} size)
        if(size GREATER per_part)
            math(EXPR parts "(${size} + ${per_part} - 1) / ${per_part}")
            set(part 0)
            set(first 0)
            while(first LESS size)
                math(EXPR part "${part} + 1")
                math(EXPR last "${first} + ${per_part} - 1")
                if(last GREATER_EQUAL size)
                    math(EXPR last "${size} - 1")
                endif()
                set(part_filter "")
                foreach(i RANGE ${first} ${last})
                    list(GET tests_${key} ${i} test)
                    list(APPEND part_filter "${suite}.${test}")
                endforeach()
                string(REPLACE ";" ":" part_filter "${part_filter}")
                qor_add_entry("${suite}[${part}/${parts}]" "${part_filter}")
                math(EXPR first "${last} + 1")
            endwhile()
            continue()
        endif()
        list(APPEND names "${suite}")
        list(APPEND filter "${suite}.*")
        math(EXPR grouped "${grouped} + 1")
        if(grouped EQUAL per_entry)
            string(REPLACE ";" "," names "${names}")
            string(REPLACE ";" ":" filter "${filter}")
            qor_add_entry("${names}" "${filter}")
            set(names "")
            set(filter "")
            set(grouped 0)
        endif()
    endforeach()
    if(grouped GREATER 0)
        string(REPLACE ";" "," names "${names}")
        string(REPLACE ";" ":" filter "${filter}")
        qor_add_entry("${names}" "${filter}")
    endif()
endif()
file(WRITE "${QOR_CTEST_FILE}" "${script}")

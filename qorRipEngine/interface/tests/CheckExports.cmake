# Run by CTest (cmake -P): the shared library's defined dynamic symbols are the qorRE_ functions
# only, and the unexported qorRE_GetRectEx is not among them. Input: QOR_LIBRARY.

cmake_policy(SET CMP0057 NEW)

execute_process(COMMAND nm -D --defined-only "${QOR_LIBRARY}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${QOR_LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
        set(name "${CMAKE_MATCH_1}")
        list(APPEND names "${name}")
        if(NOT name MATCHES "^qorRE_[A-Za-z0-9_]+$")
            message(SEND_ERROR "exported beside the interface: ${name}")
        endif()
    endif()
endforeach()
if("qorRE_GetRectEx" IN_LIST names)
    message(SEND_ERROR "qorRE_GetRectEx is exported")
endif()
if(NOT "qorRE_CreateJob" IN_LIST names)
    message(SEND_ERROR "qorRE_CreateJob is missing from ${QOR_LIBRARY}")
endif()
list(LENGTH names count)
message(STATUS "${count} exported names, all qorRE_")

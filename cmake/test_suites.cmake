# Run at build time for a test program of the Windows build: lists its
# tests under Wine (--gtest_list_tests) and writes a ctest file with one
# test per suite, which runs the suite's tests in one process. A program
# started under Wine costs about half a second of processor time before its
# first test, which one process per test would pay some nine hundred times.
#
#   -DPROGRAM=<test program>  -DEMULATOR=<command, "|" between its words>
#   -DEXCLUDE=<"A.b:C.d:E.*", tests left out>  -DTIMEOUT=<seconds to list>
#   -DOUT=<ctest file to write>
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE code
  TIMEOUT ${TIMEOUT})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${code}):\n${listing}\n${errors}")
endif()
# The comments of parameterised tests ("  # GetParam() = ...") may hold any
# character; the names never hold a semicolon.
string(REPLACE "\r" "" listing "${listing}")
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ":" ";" excluded "${EXCLUDE}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(count_${suite} 0)
    set(skip_${suite} "")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(test "${CMAKE_MATCH_1}")
    set(name "${suite}.${test}")
    if("${name}" IN_LIST excluded OR "${suite}.*" IN_LIST excluded OR test MATCHES "^DISABLED_"
       OR suite MATCHES "^DISABLED_")
      list(APPEND skip_${suite} "${name}")
    else()
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  set(filter "${suite}.*")
  if(skip_${suite})
    list(JOIN skip_${suite} ":" skipped)
    string(APPEND filter "-${skipped}")
  endif()
  set(command "")
  foreach(word IN LISTS emulator ITEMS "${PROGRAM}" "--gtest_filter=${filter}")
    string(APPEND command " [==[${word}]==]")
  endforeach()
  string(APPEND text "add_test([==[${suite}]==]${command})\n")
endforeach()
file(WRITE "${OUT}" "${text}")

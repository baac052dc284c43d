# cmake -DCTEST=<ctest> -DBUILD=<build tree> [-DLONG_TESTS=<name=seconds;...>] -P check_test_timeouts.cmake
#
# Fails when a test registered in the build tree has no time-out (ctest would
# give a hung test 1,500 seconds and no word on which one), or when a test
# named in LONG_TESTS (qz_module.cmake) is no longer registered, so its
# longer time-out would be lost. A suite that is not built registers a
# placeholder that fails at once when run; it needs no time-out.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1
                OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${errors}")
endif()

# Parsing the whole list once per test would take seconds: the lines of
# ctest's indented output are read instead, each test's name and, among its
# properties, a TIMEOUT. The count must agree with the parsed list, so a
# change of layout fails here rather than passing unread.
string(JSON expected LENGTH "${json}" tests)
string(REGEX MATCHALL "\n      \"name\" : \"[^\"\n]*\"|\n          \"name\" : \"TIMEOUT\",\n          \"value\" : [0-9.]+"
       lines "${json}")
set(names "")
set(missing "")
set(test "")
set(timed TRUE)
foreach(line IN LISTS lines ITEMS "\n      \"name\" : \"\"")
  if(line MATCHES "TIMEOUT\",\n +\"value\" : ([0-9.]+)$")
    if(CMAKE_MATCH_1 GREATER 0)
      set(timed TRUE)
    endif()
    continue()
  endif()
  if(test AND NOT timed AND NOT test MATCHES "_NOT_BUILT$")
    string(APPEND missing "\n  ${test}")
  endif()
  string(REGEX REPLACE "^\n +\"name\" : \"(.*)\"$" "\\1" test "${line}")
  list(APPEND names "${test}")
  set(timed FALSE)
endforeach()
list(REMOVE_AT names -1)
list(LENGTH names count)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "Read ${count} test names of ${expected} in ctest's list: its layout changed")
endif()
if(missing)
  message(FATAL_ERROR "Tests without a time-out (qz_test, qz_fuzzer and qz_test_labels give one):${missing}")
endif()

# A tree built in part (a sanitizer build) may lack the suite of a long test.
set(placeholders "${names}")
list(FILTER placeholders INCLUDE REGEX "_NOT_BUILT$")
foreach(long IN LISTS LONG_TESTS)
  string(REGEX REPLACE "=.*$" "" long "${long}")
  if(NOT long IN_LIST names AND NOT placeholders)
    message(FATAL_ERROR "${long} has a time-out of its own in cmake/qz_module.cmake (QZ_LONG_TESTS) but no "
                        "such test is registered")
  endif()
endforeach()
message(STATUS "${count} tests, each with a time-out")

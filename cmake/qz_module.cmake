# Helpers that give every module the same shape: a static library, gtest suites
# labelled for ctest, and fuzz targets that run briefly under the fuzz-smoke label.
# A test registered through them lands, by its labels, in the build targets of
# the runs that execute it, and gets its labels' time-out.

# The targets a run builds. ./test.sh --asan builds qz_asan_tests and runs the
# labels unit and fuzz-smoke; ./test.sh --tsan builds qz_threaded_tests and runs
# the label threaded; ./run.sh builds qz_run.
add_custom_target(qz_asan_tests)
add_custom_target(qz_threaded_tests)
add_custom_target(qz_run)

# qz_add_to_runs(TARGET LABELS ...): TARGET is needed by tests carrying LABELS.
# The helpers below call it; a test registered otherwise calls it for its targets.
function(qz_add_to_runs target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  if("unit" IN_LIST ARG_LABELS OR "fuzz-smoke" IN_LIST ARG_LABELS)
    add_dependencies(qz_asan_tests ${target})
  endif()
  if("threaded" IN_LIST ARG_LABELS)
    add_dependencies(qz_threaded_tests ${target})
  endif()
endfunction()

# qz_run_needs(TARGET ...): ./run.sh builds these: the signing program, the
# libraries and data files it loads at run time, and the tools one uses beside it.
function(qz_run_needs)
  add_dependencies(qz_run ${ARGN})
endfunction()

# Every test has a time-out, so a test that hangs fails under its own name.
# Each label allows a few times the longest run of its tests, in the plain
# build and in the sanitizer runs that take the label (ASan makes a test 3 to
# 10 times slower, TSan as much); a test with several labels gets the longest
# of theirs. Longest runs seen, in seconds, on 8 cores shared:
set(QZ_TEST_TIMEOUT_unit 90)       # 7 plain, 23 under ASan
set(QZ_TEST_TIMEOUT_threaded 120)  # 5.5 plain, 31 under TSan
set(QZ_TEST_TIMEOUT_gui 60)        # 4 plain (no sanitizer run)
set(QZ_TEST_TIMEOUT_e2e 180)       # 21 plain, 6 under TSan
# fuzz-smoke: its fuzzing time (SECONDS of qz_fuzzer) and a minute.
# Single tests longer than their labels allow, as NAME=SECONDS; the check
# build.test_timeouts fails when one of them is no longer registered.
set(QZ_LONG_TESTS
  InkLayerTest.ExportsFromTheLayerMatchThoseDrawnFromTheRecords=300)  # 21 plain, 82 under ASan
# A gtest suite lists its tests before the run in well under a second.
set(QZ_TEST_DISCOVERY_TIMEOUT 60)

# qz_test_timeout(OUT LABELS ...): the time-out of a test with these labels.
function(qz_test_timeout out)
  set(timeout 0)
  foreach(label IN LISTS ARGN)
    if(NOT DEFINED QZ_TEST_TIMEOUT_${label})
      message(FATAL_ERROR "The test label ${label} has no time-out: set QZ_TEST_TIMEOUT_${label} in "
                          "cmake/qz_module.cmake")
    endif()
    if(QZ_TEST_TIMEOUT_${label} GREATER timeout)
      set(timeout ${QZ_TEST_TIMEOUT_${label}})
    endif()
  endforeach()
  if(timeout EQUAL 0)
    message(FATAL_ERROR "qz_test_timeout: no labels")
  endif()
  set(${out} ${timeout} PARENT_SCOPE)
endfunction()

# qz_test_labels(TEST ... LABELS ...): labels tests registered with add_test
# and gives them their labels' time-out.
function(qz_test_labels)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  qz_test_timeout(timeout ${ARG_LABELS})
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${timeout})
endfunction()

# _qz_suite(TARGET): compiles TARGET as a gtest suite. Its own sources are
# mostly gtest's macros and templates: they compile at -O0 (the code under test
# keeps the build type's optimisation) and find gtest's and gmock's headers
# precompiled, once per build tree, in qz_test_headers. A suite whose flags
# define macros of their own (GTK's -pthread, -fopenmp) sets the property
# DISABLE_PRECOMPILE_HEADERS: the compiler refuses the shared header for it
# (-Winvalid-pch says so) and would parse the headers anyway.
function(_qz_suite target)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE -O0)
  if(target STREQUAL "qz_test_headers")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM qz_test_headers)
  endif()
endfunction()

add_executable(qz_test_headers EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/testing/test_headers.cc)
_qz_suite(qz_test_headers)

# qz_library(NAME [OBJECT] SOURCES ... [DEPS ...])
# OBJECT makes an object library: its objects go into every target that links
# it directly, so a shared library and the tests that link the same code
# compile it once.
function(qz_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# qz_test(NAME SOURCES ... [DEPS ...] [LABELS unit|gui|e2e ...])
# LABELS defaults to unit. Add "threaded" for suites the ThreadSanitizer build runs.
function(qz_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  _qz_suite(${name})
  qz_test_timeout(timeout ${ARG_LABELS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${QZ_TEST_DISCOVERY_TIMEOUT}
    TEST_LIST ${name}_TESTS
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES TIMEOUT ${timeout})
  # gtest_discover_tests splits a list given as a property value, so the labels
  # are set by a script that runs after the discovered tests are included; so
  # are the time-outs of the long tests among them.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(script "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\nendforeach()\n")
  foreach(long IN LISTS QZ_LONG_TESTS)
    string(REGEX MATCH "^(.+)=([0-9]+)$" long "${long}")
    string(APPEND script "list(FIND ${name}_TESTS \"${CMAKE_MATCH_1}\" at)\nif(at GREATER -1)\n"
                         "  set_tests_properties(\"${CMAKE_MATCH_1}\" PROPERTIES TIMEOUT ${CMAKE_MATCH_2})\nendif()\n")
  endforeach()
  file(WRITE ${label_script} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  qz_add_to_runs(${name} LABELS ${ARG_LABELS})
endfunction()

# qz_fuzzer(NAME SOURCE file [DEPS ...] [CORPUS dir] [SECONDS n] [MAX_LEN bytes])
# With clang the target is a libFuzzer binary; otherwise it is linked to the
# replay driver in testing/, which runs the corpus and seeded mutations of it.
# MAX_LEN (default 4096) is the largest input either of them builds.
function(qz_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS;SECONDS;MAX_LEN" "DEPS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 5)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${name} ${ARG_SOURCE})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus_args)
  if(ARG_CORPUS)
    set(corpus_args ${ARG_CORPUS})
  endif()
  if(QZ_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env --
        sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${ARG_SECONDS} -max_len=${ARG_MAX_LEN} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' \"$@\""
        $<TARGET_FILE:${name}> ${corpus_args})
  else()
    target_link_libraries(${name} PRIVATE qz_fuzz_replay)
    add_test(NAME fuzz.${name} COMMAND ${name} --seconds=${ARG_SECONDS} --max_len=${ARG_MAX_LEN} ${corpus_args})
  endif()
  math(EXPR timeout "${ARG_SECONDS} + 60")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz-smoke TIMEOUT ${timeout})
  qz_add_to_runs(${name} LABELS fuzz-smoke)
endfunction()

# qz_export_library(NAME [SOURCES ...] MAP <version script> [DEPS ...])
# A shared library that exports exactly the functions its version script
# lists (everything else hidden), fully resolved in plain builds, with a unit
# test NAME.export_list that checks the exported symbols against the script.
# Its exports may come in an OBJECT qz_library given in DEPS instead of SOURCES.
function(qz_export_library name)
  cmake_parse_arguments(ARG "" "MAP" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LINK_DEPENDS ${ARG_MAP})
  target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_MAP})
  # Sanitizer runtimes come with the executable, so only plain builds can
  # insist on a fully resolved library.
  if(QZ_SANITIZE STREQUAL "none")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  add_test(NAME ${name}.export_list
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DMAP=${ARG_MAP}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
  qz_test_labels(${name}.export_list LABELS unit)
  qz_add_to_runs(${name} LABELS unit)
endfunction()

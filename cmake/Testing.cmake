# qs_add_test(NAME SOURCES... LIBS ... [LABELS ...]): one GoogleTest program,
# each of whose cases ctest runs as a test of its own.
if(QS_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Test code is built with -O1, which compiles about a third faster than the
# optimised build's -O2; the code under test keeps the flags of its build.
set(QS_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

function(qs_add_test name)
  if(NOT QS_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QS_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  # The labels are set by a script of their own that ctest runs after the
  # discovered list: passed through gtest_discover_tests, a list loses every
  # label after the first.
  if(T_LABELS)
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}"
         "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QS_TEST_PROGRAMS ${name})
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QS_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# concurrency_tests: every test program labelled "concurrency", which the
# ThreadSanitizer build runs; test_programs: every test program and the
# service, without the benchmarks, which the sanitizer builds need not build.
function(qs_add_test_targets)
  get_property(tests GLOBAL PROPERTY QS_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests DEPENDS ${tests})
  get_property(programs GLOBAL PROPERTY QS_TEST_PROGRAMS)
  add_custom_target(test_programs DEPENDS ${programs} quorumscope)
endfunction()

# qs_add_test(NAME SOURCES... LIBS ... [LABELS ...]): one GoogleTest program,
# each of whose cases ctest runs as a test of its own.
if(QS_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(qs_add_test name)
  if(NOT QS_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QS_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# concurrency_tests: every test program labelled "concurrency", which the
# ThreadSanitizer build runs.
function(qs_add_concurrency_target)
  get_property(tests GLOBAL PROPERTY QS_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests DEPENDS ${tests})
endfunction()

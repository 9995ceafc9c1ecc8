# qs_add_fuzzer(NAME SOURCES... LIBS... SEEDS dir [ARGS...]): a libFuzzer target, built
# only in the fuzz preset (clang, QS_FUZZ=ON), and a ctest run of it for
# QS_FUZZ_SECONDS seconds over a corpus in the build folder, seeded from SEEDS,
# with libFuzzer flags ARGS added.
option(QS_FUZZ "Build the fuzz targets (clang only)" OFF)
set(QS_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs under ctest")

if(QS_FUZZ)
  add_custom_target(fuzz_targets)
endif()

function(qs_add_fuzzer name)
  if(NOT QS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${QS_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 ${F_ARGS} ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

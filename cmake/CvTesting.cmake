# Helpers shared by every subsystem's tests, fuzz targets and benchmarks. Tests and benchmarks
# find the shared test helpers of tests/support.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark QUIET)

# cv_add_test(<name> SOURCES ... LIBS ... [PROPERTIES ...]): one GoogleTest executable for a
# subsystem, each test case registered with CTest when the tests run (not at build time), with
# any further CTest properties given.
function(cv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock cv_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # GoogleTest's assertion macros expand to if/else, which GCC flags inside an unbraced if.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp" ${T_PROPERTIES})
endfunction()

# cv_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>): a libFuzzer target; its corpus is
# replayed as a CTest test in every test run (the inputs run once each, no mutation).
function(cv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT CV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} cv_warnings)
  add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 ${F_CORPUS})
endfunction()

# cv_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program, built, not run by CTest.
function(cv_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main cv_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endfunction()

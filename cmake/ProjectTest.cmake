# project_add_test(NAME SOURCES ... [LIBS ...] [ENV VAR=VALUE ...])
#
# Builds one GoogleTest executable and registers its cases with CTest. GUI tests
# run on the offscreen platform and the launcher's error boxes go to standard
# error, so no test ever needs a display or a user to close a box.
function(project_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(env QT_QPA_PLATFORM=offscreen LAUNCHER_ERRORS=stderr
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp ${ARG_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120)
endfunction()

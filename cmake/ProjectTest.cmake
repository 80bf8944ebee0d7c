# project_add_test(NAME SOURCES ... [LIBS ...] [ENV VAR=VALUE])
#
# Builds one GoogleTest executable and registers its cases with CTest. Every
# test program links cmake/test_environment.cpp, which puts GUI tests on the
# offscreen platform, sends the launcher's error boxes to standard error and
# sets the sanitizer options, for the test and for the processes it starts.
# ENV takes at most one VAR=VALUE: gtest_discover_tests cannot carry a list.
function(project_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_environment.cpp)
  set_property(GLOBAL APPEND PROPERTY project_test_programs ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/test_environment.cpp TARGET_DIRECTORY ${name}
    PROPERTIES COMPILE_DEFINITIONS "PROJECT_LSAN_SUPPRESSIONS=\"${PROJECT_SOURCE_DIR}/cmake/lsan.supp\"")
  list(LENGTH ARG_ENV env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "project_add_test(${name}): ENV takes one VAR=VALUE")
  endif()
  # Each case carries its program's name as a label, so that a build of a few
  # programs (the ThreadSanitizer build of scripts/test.sh) runs their cases alone.
  set(properties TIMEOUT 120 LABELS ${name})
  if(env_count EQUAL 1)
    list(APPEND properties ENVIRONMENT ${ARG_ENV})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

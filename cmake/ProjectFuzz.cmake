# project_add_fuzzer(NAME SOURCES ... [LIBS ...] [ARGS ...])
#
# Builds the libFuzzer target NAME_fuzzer when the tree is configured with
# clang and -DENABLE_FUZZERS=ON (scripts/fuzz.sh does that in build-fuzz);
# otherwise does nothing. The whole tree is then compiled with
# -fsanitize=fuzzer-no-link and AddressSanitizer + UndefinedBehaviorSanitizer,
# so the libraries a fuzzer links are instrumented too; each fuzzer reads the
# leak suppressions of cmake/lsan.supp (cmake/fuzz_environment.cpp). The fuzzer's seed
# corpus is the folder fuzz/corpus/NAME beside the calling CMakeLists.txt;
# ARGS are extra libFuzzer flags (-max_len=...). scripts/fuzz.sh reads both
# from the list that this function writes into the build folder.
function(project_add_fuzzer name)
  if(NOT ENABLE_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "project_add_fuzzer(${name}): no seed corpus in ${corpus}")
  endif()
  add_executable(${name}_fuzzer ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_environment.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/fuzz_environment.cpp
    TARGET_DIRECTORY ${name}_fuzzer
    PROPERTIES COMPILE_DEFINITIONS "PROJECT_LSAN_SUPPRESSIONS=\"${PROJECT_SOURCE_DIR}/cmake/lsan.supp\"")
  target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS})
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name}_fuzzer)
  string(REPLACE ";" " " args "${ARG_ARGS}")
  file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.list "${name}\t${corpus}\t${args}\n")
endfunction()

if(ENABLE_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ENABLE_FUZZERS needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.list "")
endif()

# The console's line editor on libedit, linked into the Client module, and its tests: the
# editor itself on a pseudo-terminal of the test's own, and the Client deliverable's console
# on a pseudo-terminal against a real gateway.
if(NOT TARGET Client)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)

add_library(client_line_editor STATIC ${CMAKE_CURRENT_LIST_DIR}/line_editor.cpp)
target_include_directories(client_line_editor PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(client_line_editor PRIVATE base client_text NetWork PkgConfig::LIBEDIT)
target_link_libraries(Client PRIVATE client_line_editor)

# The deliverable and the gateway are defined later in the tree: the test that runs them is
# defined once the whole tree has been read.
function(client_add_line_editor_tests dir)
  set(sources ${dir}/tests/line_editor_test.cpp)
  set(definitions "")
  if(TARGET sqlgateway AND TARGET Client_deliverable)
    list(APPEND definitions SQLGATEWAY_PROGRAM="$<TARGET_FILE:sqlgateway>"
         CLIENT_PROGRAM="${CMAKE_BINARY_DIR}/bin/Client")
  endif()
  project_add_test(client_line_editor_test SOURCES ${sources}
    LIBS client_line_editor test_support base)
  target_compile_definitions(client_line_editor_test PRIVATE ${definitions})
  if(definitions)
    add_dependencies(client_line_editor_test sqlgateway Client_deliverable)
  endif()
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL client_add_line_editor_tests \"${CMAKE_CURRENT_LIST_DIR}\")")

# NetWork, the SQL client's connection to the gateway: a class module of its own (no toolkit),
# shared by the client's window, its console mode and the benchmarks.
add_library(NetWork SHARED
  ${CMAKE_CURRENT_LIST_DIR}/answer_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paged_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_text.cpp)
target_include_directories(NetWork PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# base is linked into the module; its headers appear only in NetWork's own units, never in
# network.h.
target_link_libraries(NetWork PRIVATE base)
# No VERSION or SOVERSION: the module's SONAME is libNetWork.so, the name it travels under.
set_target_properties(NetWork PROPERTIES OUTPUT_NAME NetWork)

# The scripted loopback peer that plays the gateway in tests; the window classes' tests use it
# as well.
add_library(scripted_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/scripted_peer.cpp)
target_include_directories(scripted_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests)
find_package(Threads REQUIRED)
target_link_libraries(scripted_peer PUBLIC Threads::Threads PRIVATE base)

project_add_test(network_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/network_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/answer_list_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/line_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wire_text_test.cpp
  LIBS NetWork base scripted_peer)


# The SQL client's window classes. Each top-level class is a class module of its own
# (lib<Class>.so); the rules that are not a window (statement pieces, parameters, answer
# display, page parameters, the session with the gateway) and the small widgets live in static
# libraries linked into the Client module. The modules form a DAG: ResultData, Alert and RWMenu stand alone, ClientFrame
# needs Alert and NetWork, Client needs ClientFrame, RWMenu and NetWork. vm::runtime is
# provided by the program that loads the modules (the launcher, or a test).
find_package(Qt6 REQUIRED COMPONENTS Widgets)

set(client_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(client_text STATIC
  ${client_dir}/answer_display.cpp
  ${client_dir}/console_buffer.cpp
  ${client_dir}/page_parameters.cpp
  ${client_dir}/parameter_reader.cpp
  ${client_dir}/sql_text.cpp
  ${client_dir}/wire_escape.cpp)
target_include_directories(client_text PUBLIC ${client_dir})
target_link_libraries(client_text PRIVATE base)
project_add_test(client_text_test
  SOURCES ${client_dir}/tests/sql_text_test.cpp
          ${client_dir}/tests/console_buffer_test.cpp
          ${client_dir}/tests/parameter_reader_test.cpp
          ${client_dir}/tests/answer_display_test.cpp
          ${client_dir}/tests/page_parameters_test.cpp
          ${client_dir}/tests/wire_escape_test.cpp
  LIBS client_text)

add_library(client_widgets STATIC
  ${client_dir}/flow_layout.cpp
  ${client_dir}/queued_input.cpp
  ${client_dir}/text_area.cpp
  ${client_dir}/text_field.cpp)
target_include_directories(client_widgets PUBLIC ${client_dir})
target_link_libraries(client_widgets PUBLIC Qt6::Widgets)

# A class module keeps the plain lib<Class>.so name: the name it travels under.
function(client_class_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
  target_include_directories(${name} PUBLIC ${client_dir} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${ARG_LIBS})
endfunction()

client_class_module(ResultData SOURCES ${client_dir}/resultdata.cpp)
client_class_module(Alert SOURCES ${client_dir}/alert.cpp LIBS PUBLIC Qt6::Widgets)
client_class_module(RWMenu SOURCES ${client_dir}/rwmenu.cpp LIBS PUBLIC Qt6::Widgets)

if(NOT TARGET NetWork)
  message(STATUS "Client: the NetWork module is not part of this build; only the standalone classes are built")
  return()
endif()

# The client's session with the gateway (connect flow, statement exchange), apart from any
# widget; the Client module and its console loop run their statements through it.
add_library(client_session STATIC ${client_dir}/client_session.cpp)
target_include_directories(client_session PUBLIC ${client_dir})
target_link_libraries(client_session PUBLIC NetWork client_text)

client_class_module(ClientFrame SOURCES ${client_dir}/clientframe.cpp
  LIBS PUBLIC Qt6::Widgets NetWork PRIVATE Alert)
client_class_module(Client SOURCES ${client_dir}/client.cpp ${client_dir}/console_loop.cpp
          ${client_dir}/console_charset.cpp
  LIBS PUBLIC Qt6::Widgets NetWork client_text PRIVATE client_session ClientFrame RWMenu
       client_widgets base)

# The page host: runs the surface hosted, with the parameters of a page file.
add_library(page_host STATIC ${client_dir}/page_host.cpp)
target_include_directories(page_host PUBLIC ${client_dir})
target_link_libraries(page_host PUBLIC Client client_text Qt6::Widgets PRIVATE base)

if(NOT TARGET vm_runtime)
  return()
endif()
# Programs and tests that load the class modules provide vm::runtime to them: the whole
# library, since only the modules (later on the link line) refer to it.
set(client_runtime "$<LINK_LIBRARY:WHOLE_ARCHIVE,vm_runtime>")

add_executable(pagehost ${client_dir}/page_host_main.cpp)
target_link_libraries(pagehost PRIVATE page_host ${client_runtime})
# Installed as sqlclient-pagehost, with the class modules it links in a folder of their own
# (the deliverable carries its own copies); each finds the others beside itself.
include(GNUInstallDirs)
set(client_page_modules Client ClientFrame RWMenu Alert NetWork)
set_target_properties(pagehost PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/sqlclient")
set_target_properties(${client_page_modules} PROPERTIES INSTALL_RPATH "$ORIGIN")
# A module that calls no C function of its own still names the C library, as every shared
# library does.
target_link_options(Alert PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
target_link_options(RWMenu PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
install(TARGETS ${client_page_modules} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/sqlclient
        COMPONENT sqlclient)
install(TARGETS pagehost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sqlclient)
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pagehost\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sqlclient-pagehost\")"
        COMPONENT sqlclient)

if(NOT TARGET scripted_peer)
  return()
endif()

project_add_test(client_session_test
  SOURCES ${client_dir}/tests/client_session_test.cpp
  LIBS client_session scripted_peer)

add_library(client_test_support OBJECT ${client_dir}/tests/qt_test_environment.cpp)
target_link_libraries(client_test_support PUBLIC Qt6::Widgets GTest::gtest)

project_add_test(client_widgets_test
  SOURCES ${client_dir}/tests/flow_layout_test.cpp
          ${client_dir}/tests/alert_test.cpp
          ${client_dir}/tests/rwmenu_test.cpp
          ${client_dir}/tests/text_area_test.cpp
  LIBS client_widgets Alert RWMenu client_test_support ${client_runtime})

project_add_test(client_window_test
  SOURCES ${client_dir}/tests/client_window_test.cpp
          ${client_dir}/tests/clientframe_test.cpp
          ${client_dir}/tests/client_console_test.cpp
          ${client_dir}/tests/console_charset_test.cpp
          ${client_dir}/tests/page_host_test.cpp
  LIBS Client ClientFrame RWMenu page_host client_test_support scripted_peer base
       ${client_runtime})

if(COMMAND add_deliverable AND TARGET launcher)
  add_deliverable(Client MAIN_CLASS Client MODULES NetWork ResultData Alert RWMenu ClientFrame Client)
endif()
install_deliverable(Client RENAME sqlclient COMPONENT sqlclient)

# The tests against a real gateway, and the deliverable's console end to end. The gateway's
# folder comes after this one, so they are defined once the whole tree has been read.
function(client_add_gateway_tests dir runtime)
  if(NOT TARGET sqlgateway)
    return()
  endif()
  project_add_test(client_gateway_test
    SOURCES ${dir}/tests/client_gateway_test.cpp
    LIBS Client client_test_support test_support base ${runtime})
  target_compile_definitions(client_gateway_test PRIVATE
    SQLGATEWAY_PROGRAM="$<TARGET_FILE:sqlgateway>")
  add_dependencies(client_gateway_test sqlgateway)
  if(TARGET Client_deliverable)
    target_compile_definitions(client_gateway_test PRIVATE
      CLIENT_PROGRAM="${CMAKE_BINARY_DIR}/bin/Client")
    add_dependencies(client_gateway_test Client_deliverable)
  endif()
endfunction()
# A deferred call's arguments are read when it runs; EVAL fixes their values now.
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL client_add_gateway_tests \"${client_dir}\" \"${client_runtime}\")")

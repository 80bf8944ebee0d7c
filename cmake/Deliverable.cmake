# add_deliverable(<OutputName> MAIN_CLASS <Class> MODULES <target>...)
#
# Assembles a deliverable: the bare `launcher` executable with the resources
# that make it run one application, written to ${CMAKE_BINARY_DIR}/bin/<OutputName>
# by the `payload` tool. Each module target is a SHARED library holding one
# top-level class; its target name is the class name, so its file and SONAME
# are lib<Class>.so and it travels as the container entry <Class>. The
# execution component loads the modules from the container, a module's
# container dependencies (its DT_NEEDED entries naming other modules) first.
#
# Creates the custom target <OutputName>_deliverable, built by default. The
# deliverable is assembled again whenever a module, the launcher or the
# payload tool changes.
#
# The build's deliverable carries the modules as they were linked, with their
# debugging sections and the build folder as RUNPATH. The one that is
# installed (install_deliverable) is assembled apart, by the target
# <OutputName>_install_deliverable (built by default too), from copies of the
# modules stripped of everything that is not needed to load them, their
# RUNPATH removed: the execution component loads a module's container
# dependencies before the module, so the dynamic loader never searches for
# them, and the system's libraries are found where the system keeps them.
function(add_deliverable output_name)
  cmake_parse_arguments(ARG "" "MAIN_CLASS" "MODULES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_deliverable(${output_name}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_MAIN_CLASS)
    message(FATAL_ERROR "add_deliverable(${output_name}): MAIN_CLASS is required")
  endif()
  if(NOT ARG_MODULES)
    message(FATAL_ERROR "add_deliverable(${output_name}): MODULES needs at least one module target")
  endif()
  if(NOT ARG_MAIN_CLASS IN_LIST ARG_MODULES)
    message(FATAL_ERROR
      "add_deliverable(${output_name}): the main class ${ARG_MAIN_CLASS} is not among MODULES (${ARG_MODULES})")
  endif()
  if(NOT TARGET launcher OR NOT TARGET payload)
    message(STATUS
      "add_deliverable(${output_name}): skipped, the launcher or the payload tool is not part of this build")
    return()
  endif()

  set(class_args)
  foreach(module IN LISTS ARG_MODULES)
    if(NOT TARGET ${module})
      message(FATAL_ERROR "add_deliverable(${output_name}): ${module} is not a target")
    endif()
    get_target_property(type ${module} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY")
      message(FATAL_ERROR
        "add_deliverable(${output_name}): module ${module} is a ${type}, a class module must be SHARED")
    endif()
    # The container entry is named by the module's SONAME, so the file must
    # keep the plain lib<Class>.so name: no other output name, no version.
    foreach(property OUTPUT_NAME LIBRARY_OUTPUT_NAME VERSION SOVERSION)
      get_target_property(value ${module} ${property})
      if(value AND NOT (property MATCHES "OUTPUT_NAME$" AND value STREQUAL module))
        message(FATAL_ERROR
          "add_deliverable(${output_name}): module ${module} sets ${property} to ${value}; "
          "a class module must stay lib${module}.so")
      endif()
    endforeach()
    list(APPEND class_args --class "${module}=$<TARGET_FILE:${module}>")
  endforeach()

  set(output ${CMAKE_BINARY_DIR}/bin/${output_name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND payload
      --launcher $<TARGET_FILE:launcher>
      --main-class ${ARG_MAIN_CLASS}
      ${class_args}
      --output ${output}
    DEPENDS launcher payload ${ARG_MODULES}
    COMMENT "Assembling the deliverable ${output_name} (main class ${ARG_MAIN_CLASS})"
    VERBATIM)
  add_custom_target(${output_name}_deliverable ALL DEPENDS ${output})

  # The deliverable to install, from the modules made ready for installation.
  set(install_dir ${CMAKE_BINARY_DIR}/install-deliverables)
  set(install_args)
  set(install_modules)
  foreach(module IN LISTS ARG_MODULES)
    set(staged ${install_dir}/${output_name}.modules/lib${module}.so)
    add_custom_command(
      OUTPUT ${staged}
      COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DINPUT=$<TARGET_FILE:${module}>
              -DOUTPUT=${staged} -P ${PROJECT_SOURCE_DIR}/cmake/InstallModule.cmake
      DEPENDS ${module} ${PROJECT_SOURCE_DIR}/cmake/InstallModule.cmake
      COMMENT "Making the module ${module} of ${output_name} ready for installation"
      VERBATIM)
    list(APPEND install_args --class "${module}=${staged}")
    list(APPEND install_modules ${staged})
  endforeach()
  set(install_output ${install_dir}/${output_name})
  add_custom_command(
    OUTPUT ${install_output}
    COMMAND payload
      --launcher $<TARGET_FILE:launcher>
      --main-class ${ARG_MAIN_CLASS}
      ${install_args}
      --output ${install_output}
    DEPENDS launcher payload ${install_modules}
    COMMENT "Assembling the deliverable ${output_name} to install"
    VERBATIM)
  add_custom_target(${output_name}_install_deliverable ALL DEPENDS ${install_output})
endfunction()

# install_deliverable(<OutputName> RENAME <command> COMPONENT <component>)
#
# Installs the deliverable <OutputName>, as assembled for installation (add_deliverable), into the
# programs' folder as <command>. When the install strips (`cmake --install --strip`), so does
# this one: its modules travel in its resource section, which strip keeps. Nothing when the
# deliverable is not built.
function(install_deliverable output_name)
  cmake_parse_arguments(ARG "" "RENAME;COMPONENT" "" ${ARGN})
  if(NOT ARG_RENAME OR NOT ARG_COMPONENT OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "install_deliverable(${output_name}): RENAME and COMPONENT, nothing else")
  endif()
  if(NOT TARGET ${output_name}_deliverable)
    return()
  endif()
  include(GNUInstallDirs)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install-deliverables/${output_name} DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${ARG_RENAME} COMPONENT ${ARG_COMPONENT})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${ARG_RENAME}")
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${ARG_COMPONENT})
endfunction()

# Makes a class module ready to travel in an installed deliverable:
#   cmake -DSTRIP=<strip> -DINPUT=<module> -DOUTPUT=<copy> -P InstallModule.cmake
# The copy keeps what loading needs (the dynamic symbols and sections) and nothing of the build:
# no debugging sections, no symbol table, and no RUNPATH, which would name the build folder.
foreach(variable STRIP INPUT OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "InstallModule.cmake: ${variable} is not set")
  endif()
endforeach()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${STRIP} --strip-unneeded -o ${OUTPUT} ${INPUT} COMMAND_ERROR_IS_FATAL ANY)
file(RPATH_REMOVE FILE ${OUTPUT})

# The hardening of every program and module, as Debian's `dpkg-buildflags` (hardening=+all) would
# give it, so that a plain `cmake` build is no weaker than a packaged one:
#   - the strong stack protector;
#   - _FORTIFY_SOURCE, at level 3 where compiler and C library support it, else 2, in the
#     optimized configurations only (the C library warns about it without optimization, and the
#     sanitizers' own checks replace it); a level that the flags given to CMake already set
#     (a packager's CPPFLAGS) is kept;
#   - full RELRO and bind-now;
#   - executables linked as PIE (the code is position-independent throughout).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

if(NOT ENABLE_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

check_cxx_compiler_flag(-fstack-protector-strong PROJECT_HAVE_STACK_PROTECTOR_STRONG)
if(PROJECT_HAVE_STACK_PROTECTOR_STRONG)
  add_compile_options(-fstack-protector-strong)
endif()

if(NOT (ENABLE_SANITIZERS OR ENABLE_TSAN) AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  # Level 3 reaches the sizes known only at run time; the C library takes it when the compiler
  # has __builtin_dynamic_object_size, and otherwise quietly gives a lower level.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
    #include <cstdio>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error "no _FORTIFY_SOURCE=3"
    #endif
    int main() { return 0; }
  ]] PROJECT_HAVE_FORTIFY_SOURCE_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(PROJECT_HAVE_FORTIFY_SOURCE_3)
    set(project_fortify_level 3)
  else()
    set(project_fortify_level 2)
  endif()
  # Some compilers define _FORTIFY_SOURCE themselves; ours replaces theirs without a warning.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${project_fortify_level}>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)

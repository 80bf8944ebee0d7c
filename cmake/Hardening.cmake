# The hardening of every program and module, as Debian's `dpkg-buildflags` (hardening=+all) would
# give it, so that a plain `cmake` build is no weaker than a packaged one:
#   - the strong stack protector, stack clash protection, and on x86 the control-flow
#     protection (CET: indirect branch tracking and shadow stack marks);
#   - _FORTIFY_SOURCE, at level 3 where compiler and C library support it, else 2, in the
#     optimized configurations only (the C library warns about it without optimization, and the
#     sanitizers' own checks replace it); it replaces a level that the compiler or the flags
#     given to CMake set (Debian's CPPFLAGS give 2), since level 3 also checks the calls whose
#     sizes are known only at run time;
#   - full RELRO and bind-now;
#   - executables linked as PIE (the code is position-independent throughout).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

if(NOT ENABLE_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PROJECT_HAVE${flag}" have_flag)
  check_cxx_compiler_flag(${flag} ${have_flag})
  if(${have_flag})
    add_compile_options(${flag})
  endif()
endforeach()

if(NOT (ENABLE_SANITIZERS OR ENABLE_TSAN))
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
  # The flags before ours may define _FORTIFY_SOURCE already: ours replaces it without a warning.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${project_fortify_level}>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)

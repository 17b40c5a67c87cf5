# SPDX-License-Identifier: GPL-3.0-or-later
# The package's programs are built as Debian builds its own: with the flags of dpkg-buildflags,
# every hardening feature on (fortify, stack protector, relro, bindnow; PIE is the compiler's
# default). `make package` turns this on.
option(VC_DEBIAN_BUILD_FLAGS "Build with the flags of dpkg-buildflags, all hardening on" OFF)
if(NOT VC_DEBIAN_BUILD_FLAGS)
  return()
endif()
if(NOT VC_SANITIZER STREQUAL "" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  # _FORTIFY_SOURCE needs an optimised build, and the sanitizers bring checks of their own.
  message(FATAL_ERROR "VC_DEBIAN_BUILD_FLAGS is for an optimised build without sanitizers")
endif()

function(vc_dpkg_buildflags name out)
  # Run from the sources, whose path the flags map away from the debug information.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vc_dpkg_buildflags(CPPFLAGS cpp_flags)
vc_dpkg_buildflags(CXXFLAGS cxx_flags)
vc_dpkg_buildflags(LDFLAGS ld_flags)
list(JOIN cpp_flags " " shown_cpp)
list(JOIN cxx_flags " " shown_cxx)
list(JOIN ld_flags " " shown_ld)
message(STATUS "dpkg-buildflags: ${shown_cpp} ${shown_cxx}; linker: ${shown_ld}")
add_compile_options(${cpp_flags} ${cxx_flags})
add_link_options(${ld_flags})

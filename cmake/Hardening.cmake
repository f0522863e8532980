# The distribution's hardening, as Debian builds its packages: the flags that dpkg-buildflags
# gives with every hardening feature on (format-string checks, fortified functions, stack
# protector, full RELRO with BIND_NOW; gcc makes position-independent executables by default),
# for the ordinary build as for the package. Only those: its -O and -g stay with the build type.
# The package's build (debian/rules) gets the same flags from debhelper and turns this off.
option(DROVIK_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
if(NOT DROVIK_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (Debian: apt-get install dpkg-dev; scripts/deps.sh does): "
                  "built without the distribution's hardening")
  return()
endif()

function(drovik_hardening_flags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Hardening only: optimisation, debug information, path maps and -Wdate-time are not.
  list(FILTER flags INCLUDE REGEX "^(-D_FORTIFY_SOURCE=|-fstack-|-fcf-protection|-Wformat|-Werror=format|-Wl,-z,)")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

drovik_hardening_flags(CPPFLAGS drovik_hardening_cppflags)
drovik_hardening_flags(CXXFLAGS drovik_hardening_cxxflags)
drovik_hardening_flags(LDFLAGS drovik_hardening_ldflags)

# glibc's fortified functions work only in optimised code, and warn (an error under
# DROVIK_WERROR) where there is none: a Debug build goes without. So do the sanitizer trees
# (among them the fuzzers'): the sanitizers check every access themselves, and the fortified
# variants of memcpy and the like would take calls away from their checks.
set(drovik_fortify ${drovik_hardening_cppflags})
list(FILTER drovik_fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE=")
list(FILTER drovik_hardening_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE=")
set(drovik_hardening_shown ${drovik_hardening_cppflags} ${drovik_hardening_cxxflags} ${drovik_hardening_ldflags})
if(DROVIK_SANITIZE)
  set(drovik_fortify_shown "without ${drovik_fortify} (sanitizers)")
else()
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${drovik_fortify}>")
  set(drovik_fortify_shown "${drovik_fortify} (not in Debug)")
endif()
add_compile_options(${drovik_hardening_cppflags} ${drovik_hardening_cxxflags})
add_link_options(${drovik_hardening_ldflags})
list(JOIN drovik_hardening_shown " " drovik_hardening_shown)
message(STATUS "Hardening (dpkg-buildflags): ${drovik_hardening_shown}, ${drovik_fortify_shown}")

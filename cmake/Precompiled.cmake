# drovik_precompile(TARGET... [MOCS]): compiles each target with the precompiled Qt and standard
# headers of cmake/Precompiled.h. Parsing Qt's headers is most of the work of a source that
# includes the window or Qt Test; precompiled, they are parsed once per build instead of once per
# source. MOCS: the target's moc output is compiled in AUTOMOC's own file (Q_OBJECT classes in
# headers) rather than included by its sources.
#
# A precompiled header serves only sources compiled with the flags and Qt modules it was made
# with, so targets share one per kind (the Qt modules they are compiled against): the first
# target of a kind makes a small carrier library that builds it, and every target of that kind
# reuses the carrier's. -Winvalid-pch turns a header that no longer fits (a flag that differs)
# into an error instead of a silent slow build.
#
# Qt Test gives every test its own folders as macros (QT_TESTCASE_BUILDDIR, _SOURCEDIR, for
# QFINDTESTDATA, which no test uses); they would make each folder's tests a kind of their own, so
# the tests go without them.
#
# A target's own compile options make a kind of their own: the tests' -O0, the fuzzers' coverage
# of the libraries they steer by.
#
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without.

set(DROVIK_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/Precompiled.h)
set(DROVIK_PCH_CARRIER_SOURCE ${CMAKE_BINARY_DIR}/drovik_pch_carrier.cpp)
file(CONFIGURE OUTPUT ${DROVIK_PCH_CARRIER_SOURCE}
     CONTENT "// Builds the precompiled header of its kind (cmake/Precompiled.cmake).\n")

# The Qt modules a target is compiled against: those it links, directly or through the usage
# requirements of the libraries it links.
function(drovik_qt_modules target out)
  set(modules)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::(Core|Gui|Widgets|Test)$")
      list(APPEND modules ${CMAKE_MATCH_1})
      continue()
    endif()
    if(NOT TARGET ${current} OR current MATCHES "::")
      continue()
    endif()
    # A target's own links count for it; of the libraries below it, only what they pass on.
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:...> is linked but passes on no usage requirements.
      if(link AND NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  # Widgets brings Gui, and every module Core.
  if("Widgets" IN_LIST modules)
    list(APPEND modules Gui)
  endif()
  list(APPEND modules Core)
  list(REMOVE_DUPLICATES modules)
  list(SORT modules)
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# The kind is known only once every library a target links is defined (the soak links the test
# kit, which is defined after it): the work is done at the end of the configuration.
function(drovik_precompile)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  list(JOIN ARGN " " arguments)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL drovik_precompile_now ${arguments})")
endfunction()

function(drovik_precompile_now)
  cmake_parse_arguments(P "MOCS" "" "" ${ARGN})
  foreach(target IN LISTS P_UNPARSED_ARGUMENTS)
    drovik_qt_modules(${target} modules)
    list(JOIN modules "_" kind)
    # A target's own compile options (the tests' -O0) are part of its kind: GCC takes a
    # precompiled header only where the optimisation level, among others, is the same.
    get_target_property(own_options ${target} COMPILE_OPTIONS)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_directory_property(directory_options DIRECTORY ${source_dir} COMPILE_OPTIONS)
    if(own_options AND directory_options)
      list(REMOVE_ITEM own_options ${directory_options})
    endif()
    if(own_options)
      list(JOIN own_options "_" options_kind)
      string(MAKE_C_IDENTIFIER "${kind}_${options_kind}" kind)
    else()
      set(own_options)
    endif()
    string(TOLOWER "drovik_pch_${kind}" carrier)
    if(NOT TARGET ${carrier})
      add_library(${carrier} OBJECT ${DROVIK_PCH_CARRIER_SOURCE})
      list(TRANSFORM modules PREPEND "Qt6::" OUTPUT_VARIABLE qt_targets)
      target_link_libraries(${carrier} PRIVATE ${qt_targets})
      set_target_properties(${carrier} PROPERTIES AUTOMOC OFF)
      target_precompile_headers(${carrier} PRIVATE ${DROVIK_PCH_HEADER})
      target_compile_options(${carrier} PRIVATE ${own_options})
      drovik_pch_flags(${carrier} "${modules}")
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${carrier})
    drovik_pch_flags(${target} "${modules}")
    # Loading a precompiled header costs a second or two: AUTOMOC's file of a target whose
    # sources include their own moc output holds nothing to compile, so it goes without.
    if(NOT P_MOCS)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                                  TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(drovik_pch_flags target modules)
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if("Test" IN_LIST modules)
    target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
  endif()
endfunction()

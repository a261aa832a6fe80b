# Native builds use the distribution's GoogleTest; the cross build compiles it
# from the distribution's sources so that it matches our toolchain.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# One process per test program: under Wine every process start costs seconds,
# so each program is a single CTest entry there. Natively each case is its own entry.
#   scrivlet_add_test_program(name [UNIT])
# UNIT marks a program of unit tests (no program, device, broker or display
# started): its cases carry the label "unit", which the quick preset runs alone.
function(scrivlet_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNIT" "" "")
  set(labels "")
  if(arg_UNIT)
    set(labels unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
  elseif(labels)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endif()
endfunction()
